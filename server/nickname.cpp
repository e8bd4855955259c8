#include "nickname.h"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>

namespace discfire {

namespace {

// NFKC of text, case-folded too when asked; nullopt for invalid UTF-8 or an unassigned
// code point.
std::optional<std::string> Normalise(std::string_view text, bool fold)
{
    // STABLE with COMPOSE and COMPAT gives NFKC. REJECTNA makes utf8proc_map return a negative
    // result for an unassigned code point, not only for malformed UTF-8.
    auto options = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE |
                                                  UTF8PROC_COMPAT | UTF8PROC_REJECTNA);
    if (fold)
        options = static_cast<utf8proc_option_t>(options | UTF8PROC_CASEFOLD);
    utf8proc_uint8_t* out = nullptr;
    const utf8proc_ssize_t n =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                     static_cast<utf8proc_ssize_t>(text.size()), &out, options);
    // utf8proc_map allocates the output with malloc. Wrapping it here frees it on the failure
    // return as well as after the copy; freeing a null pointer does nothing.
    std::unique_ptr<utf8proc_uint8_t, decltype(&free)> owned(out, &free);
    if (n < 0)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
}

// Any malformed sequence makes this return an empty vector, the same result as empty input.
// CheckNickname only passes text that Normalise has already accepted.
std::vector<utf8proc_int32_t> CodePoints(std::string_view utf8)
{
    std::vector<utf8proc_int32_t> cps;
    auto p = reinterpret_cast<const utf8proc_uint8_t*>(utf8.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(utf8.size());
    while (left > 0) {
        utf8proc_int32_t cp;
        const utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        if (n <= 0)
            return {};
        cps.push_back(cp);
        p += n;
        left -= n;
    }
    return cps;
}

}  // namespace

// lineNumber counts every line, blank and '#' lines included, so the error names the line as it
// stands in the file. Trailing '\r' is trimmed, so files with CRLF line ends parse the same.
Blocklist Blocklist::Parse(std::string_view text)
{
    Blocklist list;
    size_t lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (line.empty() || line.front() == '#')
            continue;
        auto folded = Normalise(line, true);
        if (!folded)
            throw std::runtime_error("line " + std::to_string(lineNumber) +
                                     " is not valid UTF-8 text");
        list.words_.push_back(std::move(*folded));
    }
    return list;
}

Blocklist Blocklist::Default()
{
    // The compiled-in list goes through the same Parse as an operator's file, so it is folded the
    // same way, and Parse runs again on each call.
    static constexpr char kWords[] =
#include "default_blocklist.inc"
        ;
    return Parse(kWords);
}

// This is a plain substring match on folded NFKC text. For example, the word "ab" blocks "xAByz",
// because folding turns "AB" into "ab". Text that fails to normalise counts as blocked. An empty
// list blocks only such text.
bool Blocklist::Blocks(std::string_view nickname) const
{
    const auto folded = Normalise(nickname, true);
    if (!folded)
        return true;
    for (const auto& word : words_)
        if (folded->find(word) != std::string::npos)
            return true;
    return false;
}

NicknameCheck CheckNickname(std::string_view raw, const Blocklist& blocklist)
{
    NicknameCheck check;
    // Not folded here, so the nickname keeps the case the player typed; Blocks does its own
    // folding.
    const auto normal = Normalise(raw, false);
    if (!normal) {
        check.problem = "nickname: not valid UTF-8, or a character Unicode does not assign";
        return check;
    }
    const auto cps = CodePoints(*normal);
    if (cps.empty()) {
        check.problem = "nickname: empty (leave it out to play without one)";
        return check;
    }
    // The count is taken after NFKC. For example, the single ligature U+FB01 becomes "fi" and
    // counts as two code points.
    if (cps.size() > kNicknameMaxCodePoints) {
        check.problem = "nickname: longer than 16 characters";
        return check;
    }
    bool visible = false;
    for (const auto cp : cps) {
        // Cc, Cf, Cs, Co, Cn, Zl and Zp reject the nickname. Zs (spaces) is allowed but does not
        // make the nickname visible, so a nickname needs at least one code point of another
        // category.
        switch (utf8proc_category(cp)) {
        case UTF8PROC_CATEGORY_CC:
        case UTF8PROC_CATEGORY_CF:
        case UTF8PROC_CATEGORY_CS:
        case UTF8PROC_CATEGORY_CO:
        case UTF8PROC_CATEGORY_CN:
        case UTF8PROC_CATEGORY_ZL:
        case UTF8PROC_CATEGORY_ZP:
            check.problem = "nickname: control, format or separator characters are not allowed";
            return check;
        case UTF8PROC_CATEGORY_ZS:
            break;
        default:
            visible = true;
        }
    }
    if (!visible) {
        check.problem = "nickname: only spaces";
        return check;
    }
    if (blocklist.Blocks(*normal)) {
        check.verdict = NicknameCheck::kBlocked;
        check.problem = "nickname: not allowed on the board; choose another";
        return check;
    }
    // Every earlier return leaves verdict at its default, kInvalid, except the blocklist branch,
    // which sets kBlocked.
    check.verdict = NicknameCheck::kOk;
    check.nickname = *normal;
    return check;
}

}  // namespace discfire
