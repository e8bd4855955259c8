# The web build's site: a folder of static files any web server can serve.
#   site/index.html, page.js, page.css    the page: the window's frame, boxes, input
#   site/worker.js, discfire.js/.wasm     the program, in a Web Worker of its own...
#   site/discfire-async.js/.wasm          ...and as built for pages without shared memory
#   site/DISCFIRE.MID                     the tune, put in the program's folder as it starts
#   site/music.js, synth-worklet.js       the synthesizer in the page's audio thread...
#   site/fluidsynth/                      ...FluidSynth as WebAssembly, from npm's js-synthesizer
#   site/discfire.sf2                     ...and the part of TimGM6mb that the tune plays
#   site/manifest.webmanifest, *.png      the installed app's name and icons, from res/art
#   site/sw.js                            the site offline: every file of the build, cached
#                                         under its hash, with the headers it needs
#   site/LICENSE.txt, licences/           the game's licence, and those of what it carries
# The font subset is embedded in the .wasm: nothing is drawn without it.
set(site ${CMAKE_BINARY_DIR}/site)
set(web ${CMAKE_BINARY_DIR}/web)
set(page_dir ${PROJECT_SOURCE_DIR}/platform/backend/web/site)
set(ipa_font /usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf)
set(ipa_licence /usr/share/doc/fonts-ipafont-gothic/copyright)

set(timgm /usr/share/sounds/sf2/TimGM6mb.sf2)
set(timgm_licence /usr/share/doc/timgm6mb-soundfont/copyright)
# js-synthesizer, installed by make web from platform/backend/web/package-lock.json.
set(DISCFIRE_JS_SYNTHESIZER "" CACHE PATH "npm's js-synthesizer package: make web installs it")
set(fluidsynth_js libfluidsynth-2.4.6.js)
if(NOT EXISTS "${DISCFIRE_JS_SYNTHESIZER}/externals/${fluidsynth_js}")
  message(FATAL_ERROR "No js-synthesizer in DISCFIRE_JS_SYNTHESIZER "
                      "(\"${DISCFIRE_JS_SYNTHESIZER}\"): make web installs it")
endif()
if(NOT EXISTS ${timgm})
  message(FATAL_ERROR "No ${timgm}: make web installs timgm6mb-soundfont")
endif()

find_package(Python3 REQUIRED COMPONENTS Interpreter)
# fontTools is Debian's, for Debian's own Python.
find_program(DISCFIRE_FONTTOOLS_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
if(NOT EXISTS ${ipa_font})
  message(FATAL_ERROR "No ${ipa_font}: make web installs fonts-ipafont-gothic")
endif()

get_property(text_sources GLOBAL PROPERTY DISCFIRE_TEXT_SOURCES)
add_custom_command(
  OUTPUT ${web}/font-chars.txt
  COMMAND ${CMAKE_COMMAND} -E make_directory ${web}
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tools/cp932lit.py chars
          ${web}/font-chars.txt ${text_sources}
  DEPENDS ${PROJECT_SOURCE_DIR}/tools/cp932lit.py ${text_sources}
  COMMENT "Listing the characters the program's texts can draw"
  VERBATIM)
add_custom_command(
  OUTPUT ${web}/discfire-pgothic.ttf
  COMMAND ${DISCFIRE_FONTTOOLS_PYTHON} ${PROJECT_SOURCE_DIR}/tools/mkwebfont.py ${ipa_font}
          ${web}/discfire-pgothic.ttf "Discfire PGothic" ${web}/font-chars.txt
          ${DISCFIRE_FREETYPE_SOURCE}
  DEPENDS ${PROJECT_SOURCE_DIR}/tools/mkwebfont.py ${web}/font-chars.txt ${ipa_font}
  COMMENT "Subsetting the Japanese Gothic for the web"
  VERBATIM)
add_custom_target(discfire_web_font DEPENDS ${web}/discfire-pgothic.ttf)

# Static data above 64 KiB: IS_INTRESOURCE takes any lower pointer for a resource number.
set(web_program_options
  -sENVIRONMENT=worker -sGLOBAL_BASE=65536 -sEXIT_RUNTIME=1 -sALLOW_MEMORY_GROWTH=1
  -sEXPORTED_RUNTIME_METHODS=FS,addRunDependency,removeRunDependency
  "SHELL:--embed-file ${web}/discfire-pgothic.ttf@/fonts/discfire-pgothic.ttf")
# The path without shared memory: every wait unwinds to the worker's event loop and rewinds.
# The window procedure is called through a pointer, so indirect calls stay instrumented; the
# deepest wait (a message box inside a timer's handler) keeps well under this much.
set(web_messages_options -sASYNCIFY -sASYNCIFY_IMPORTS=web_sleep -sASYNCIFY_STACK_SIZE=16384)

# web_program(TARGET CHANNEL DIR SOURCES_AND_LIBRARIES...)
function(web_program target channel dir)
  add_executable(${target} ${ARGN})
  target_link_libraries(${target} PRIVATE win32_web_${channel})
  add_dependencies(${target} discfire_web_font)
  target_link_options(${target} PRIVATE ${web_program_options}
                      $<$<STREQUAL:${channel},messages>:${web_messages_options}>)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${web}/discfire-pgothic.ttf)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${dir})
endfunction()

# The game twice: discfire.js/.wasm where the page shares memory with its worker, and
# discfire-async.js/.wasm, fetched only where it cannot.
web_program(discfire shared ${site} $<TARGET_OBJECTS:win32_entry>)
web_program(discfire-async messages ${site} $<TARGET_OBJECTS:win32_entry>)
foreach(program discfire discfire-async)
  target_link_libraries(${program} PRIVATE app gfx music game discfire_resources)
endforeach()

set(page_files index.html page.css page.js worker.js music.js synth-worklet.js manifest.webmanifest
    boot.js record.js ranking.js end.js)
set(page_outputs)
foreach(f IN LISTS page_files)
  add_custom_command(OUTPUT ${site}/${f}
    COMMAND ${CMAKE_COMMAND} -E copy ${page_dir}/${f} ${site}/${f}
    DEPENDS ${page_dir}/${f} VERBATIM)
  list(APPEND page_outputs ${site}/${f})
endforeach()
# The music: the tune, FluidSynth for the audio thread, and the soundfont cut to the tune.
set(tune ${CMAKE_BINARY_DIR}/DISCFIRE.MID)
set(npm_dist ${DISCFIRE_JS_SYNTHESIZER}/dist)
add_custom_command(OUTPUT ${site}/DISCFIRE.MID
  COMMAND ${CMAKE_COMMAND} -E copy ${tune} ${site}/DISCFIRE.MID
  DEPENDS ${tune} discfire_tune VERBATIM)
add_custom_command(OUTPUT ${site}/discfire.sf2
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tools/sf2subset.py ${timgm}
          ${site}/discfire.sf2 ${tune}
  DEPENDS ${PROJECT_SOURCE_DIR}/tools/sf2subset.py ${timgm} ${tune} discfire_tune
  COMMENT "Cutting the soundfont to what the tune plays"
  VERBATIM)
add_custom_command(OUTPUT ${site}/fluidsynth/${fluidsynth_js}
                          ${site}/fluidsynth/js-synthesizer.worklet.min.js
  COMMAND ${CMAKE_COMMAND} -E copy ${DISCFIRE_JS_SYNTHESIZER}/externals/${fluidsynth_js}
          ${npm_dist}/js-synthesizer.worklet.min.js ${site}/fluidsynth/
  DEPENDS ${DISCFIRE_JS_SYNTHESIZER}/externals/${fluidsynth_js}
          ${npm_dist}/js-synthesizer.worklet.min.js VERBATIM)
set(music_outputs ${site}/DISCFIRE.MID ${site}/discfire.sf2 ${site}/fluidsynth/${fluidsynth_js}
    ${site}/fluidsynth/js-synthesizer.worklet.min.js)

add_custom_command(OUTPUT ${site}/licences/IPA-Font-License.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${ipa_licence} ${site}/licences/IPA-Font-License.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${timgm_licence} ${site}/licences/TimGM6mb-copyright.txt
  COMMAND ${CMAKE_COMMAND} -E copy /usr/share/common-licenses/GPL-2 ${site}/licences/GPL-2.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${DISCFIRE_JS_SYNTHESIZER}/externals/LICENSE.fluidsynth.txt
          ${site}/licences/FluidSynth-LGPL-2.1.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${DISCFIRE_JS_SYNTHESIZER}/LICENSE
          ${site}/licences/js-synthesizer-LICENSE.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/THIRD_PARTY.md
          ${site}/licences/THIRD_PARTY.md
  DEPENDS ${ipa_licence} ${timgm_licence} ${PROJECT_SOURCE_DIR}/THIRD_PARTY.md VERBATIM)
# The icons on the page's colour (page.css) where they have a background.
set(web_icons favicon.png icon-192.png icon-512.png icon-maskable-512.png apple-touch-icon.png)
list(TRANSFORM web_icons PREPEND ${site}/)
add_custom_command(OUTPUT ${web_icons}
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tools/mkicons.py --web
          ${PROJECT_SOURCE_DIR}/res/art/app.txt ${site} 008080
  DEPENDS ${PROJECT_SOURCE_DIR}/tools/mkicons.py ${PROJECT_SOURCE_DIR}/tools/mkres.py
          ${PROJECT_SOURCE_DIR}/res/art/app.txt
  COMMENT "Making the site's icons from res/art/app.txt"
  VERBATIM)
add_custom_target(site_files DEPENDS ${page_outputs} ${music_outputs} ${web_icons}
                  ${site}/licences/IPA-Font-License.txt ${site}/LICENSE.txt
                  discfire discfire-async)
# Last, over whatever the folder holds: it lists and hashes every other file. It runs on every
# build and writes sw.js only when that changes.
add_custom_target(site ALL
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tools/mkoffline.py ${page_dir}/sw.js ${site}
  DEPENDS ${PROJECT_SOURCE_DIR}/tools/mkoffline.py ${page_dir}/sw.js
  COMMENT "Listing the site's files for its service worker"
  VERBATIM)
add_dependencies(site site_files)
add_custom_command(OUTPUT ${site}/LICENSE.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/LICENSE ${site}/LICENSE.txt
  DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE VERBATIM)

# The timer benchmark on both channels, for bench/web_bench.mjs; not part of the site.
web_program(tick_rate_web shared ${CMAKE_BINARY_DIR}/bench ${PROJECT_SOURCE_DIR}/bench/tick_rate.cpp)
web_program(tick_rate_web_async messages ${CMAKE_BINARY_DIR}/bench
            ${PROJECT_SOURCE_DIR}/bench/tick_rate.cpp)
set_target_properties(tick_rate_web PROPERTIES OUTPUT_NAME tick_rate)
set_target_properties(tick_rate_web_async PROPERTIES OUTPUT_NAME tick_rate-async)
foreach(program tick_rate_web tick_rate_web_async)
  target_link_libraries(${program} PRIVATE gfx game discfire_resources)
endforeach()
