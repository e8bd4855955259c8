# The ranking server's own Debian package, discfire-server, from the same build:
# `make package-server`, or cpack --config build/CPackServerConfig.cmake. It holds the
# component "server", which `cmake --install` and the game's package leave out; what it
# installs:
#   sbin/discfire-server                       the server
#   share/discfire-server/site/                the web build's site, which it serves
#   /lib/systemd/system/discfire-server.service  the sandboxed service
#   /etc/default/discfire-server, /etc/discfire-server/blocklist.txt  its settings
#   share/man/man8, share/doc/discfire-server/ its manual page, copyright, changelog, and
#                                              how to deploy it with nginx's configuration
if(NOT TARGET discfire-server)
  return()
endif()

# The site is the web build's (make web); DISCFIRE_SERVER_SITE in the environment of the
# installation names another.
set(DISCFIRE_SERVER_SITE ${PROJECT_SOURCE_DIR}/build-web/site CACHE PATH
    "The web build's site folder that the server's package carries")

set(server_res ${PROJECT_SOURCE_DIR}/res/server)
set(server_out ${PROJECT_BINARY_DIR}/server-package)
set(server_component COMPONENT server EXCLUDE_FROM_ALL)

install(TARGETS discfire-server RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} ${server_component})
file(CONFIGURE OUTPUT ${server_out}/install_site.cmake @ONLY CONTENT [=[
set(site "@DISCFIRE_SERVER_SITE@")
if(DEFINED ENV{DISCFIRE_SERVER_SITE})
  set(site "$ENV{DISCFIRE_SERVER_SITE}")
endif()
if(NOT EXISTS "${site}/index.html")
  message(FATAL_ERROR "The server's package carries the web site, and ${site} holds none "
                      "(make web builds it)")
endif()
# Nothing in it is a program to run (emcc marks its .wasm executable).
file(INSTALL "${site}/" DESTINATION "${CMAKE_INSTALL_PREFIX}/@CMAKE_INSTALL_DATADIR@/discfire-server/site"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
     DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                           WORLD_READ WORLD_EXECUTE)
]=])
install(SCRIPT ${server_out}/install_site.cmake ${server_component})

# Debian's places for a service, whatever the prefix.
install(FILES ${server_res}/discfire-server.service DESTINATION /lib/systemd/system ${server_component})
install(FILES ${server_res}/discfire-server.default DESTINATION /etc/default RENAME discfire-server
        ${server_component})
install(FILES ${PROJECT_SOURCE_DIR}/server/blocklist.txt DESTINATION /etc/discfire-server
        ${server_component})

# The manual page, the copyright (the game's licence, and those of what the site carries)
# and the changelog, which the game's package shares.
configure_file(${server_res}/discfire-server.8.in ${server_out}/discfire-server.8 @ONLY)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
if(NOT licence MATCHES "^Copyright ([^\n]+)\n\n(.*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE does not begin with a Copyright line and a blank line")
endif()
set(DISCFIRE_COPYRIGHT "${CMAKE_MATCH_1}")
string(REPLACE "\n\n" "\n.\n" terms "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " DISCFIRE_LICENCE_TERMS " ${terms}")
configure_file(${server_res}/copyright.in ${server_out}/copyright @ONLY)
add_custom_command(
  OUTPUT ${server_out}/discfire-server.8.gz
  COMMAND gzip -9nc ${server_out}/discfire-server.8 > ${server_out}/discfire-server.8.gz
  DEPENDS ${server_out}/discfire-server.8
  VERBATIM)
add_custom_target(discfire_server_package_docs ALL DEPENDS ${server_out}/discfire-server.8.gz)
install(FILES ${server_out}/discfire-server.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 ${server_component})
set(server_doc ${CMAKE_INSTALL_DATADIR}/doc/discfire-server)
install(FILES ${server_out}/copyright ${PROJECT_BINARY_DIR}/res/package/changelog.gz
              ${PROJECT_SOURCE_DIR}/docs/deploy.md
        DESTINATION ${server_doc} ${server_component})
install(FILES ${PROJECT_SOURCE_DIR}/docs/nginx/discfire.conf DESTINATION ${server_doc}/examples/nginx
        ${server_component})

# Its CPack configuration, written beside the game's. In a function: CPack's module keeps
# its settings in the scope it runs in, and the game's package includes it afresh.
function(discfire_server_cpack_config)
  set(CPACK_OUTPUT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackServerConfig.cmake)
  set(CPACK_SOURCE_OUTPUT_CONFIG_FILE ${server_out}/CPackSourceConfig.cmake)
  set(CPACK_PACKAGE_NAME discfire-server)
  set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};discfire;server;/")
  set(CPACK_MONOLITHIC_INSTALL ON)
  # Its service and settings lie outside /usr: installed under the package's root.
  set(CPACK_SET_DESTDIR ON)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ranking server and web site for the game 焼き加減メーター")
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "The web build of the game 焼き加減メーター (discfire) and its ranking,
served over HTTP by one program. It plays every game it ranks again with
the game's own code and trusts no number a client sends. Sessions and games
live in SQLite, or in one PostgreSQL database that many servers behind one
proxy share. A sandboxed systemd service runs it; nginx goes in front.")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "")
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "nginx, postgresql")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
      ${server_res}/conffiles ${server_res}/postinst ${server_res}/prerm ${server_res}/postrm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  include(CPack)
endfunction()
