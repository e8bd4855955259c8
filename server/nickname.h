// Nicknames shown on the public board: normalised, bounded, printable, and not on the
// operator's blocklist.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace discfire {

constexpr size_t kNicknameMaxCodePoints = 16;

class Blocklist {
public:
    // One word per line; blank lines and lines starting with '#' are skipped. Throws
    // std::runtime_error naming the line of a word that is not UTF-8.
    static Blocklist Parse(std::string_view text);
    // The words shipped with the server.
    static Blocklist Default();

    // Whether a normalised nickname contains a word, ignoring case and compatibility forms.
    bool Blocks(std::string_view nickname) const;
    size_t size() const { return words_.size(); }

private:
    std::vector<std::string> words_;  // case-folded NFKC
};

struct NicknameCheck {
    enum Verdict { kOk, kInvalid, kBlocked };
    Verdict verdict = kInvalid;
    std::string nickname;  // NFKC, when ok
    std::string problem;   // for the client, when not
};

NicknameCheck CheckNickname(std::string_view raw, const Blocklist& blocklist);

}  // namespace discfire
