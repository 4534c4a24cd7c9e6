// A strict check of JSON text (RFC 8259): one value, strings of well-formed
// UTF-8 whose escapes are valid and whose \u escapes pair their surrogates,
// numbers in JSON's own form. For the files and output dvstill writes as
// JSON, which other programs parse.
#pragma once

#include <cstddef>
#include <string>

namespace zeb::test {

// The length of the well-formed UTF-8 character at `text[at]` (no overlong
// form, surrogate or code point past U+10FFFF); 0 when there is none.
inline size_t utf8Length(const std::string& text, size_t at) {
    // Reads past the end give 0, which is no continuation byte, so a character cut off by the end
    // of the text is refused below. A lead past the end would count as a one-byte character, so
    // callers check `at` first.
    const auto byte = [&](size_t i) {
        return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u;
    };
    const unsigned lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    size_t length = 0;
    unsigned code = 0;
    unsigned least = 0;
    // 0xC0 and 0xC1 could only start overlong forms, so they fall through to the refusal.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 through 0x82 to 0x20AC.
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
        code = code << 6 | (byte(i) & 0x3F);
    }
    // The lead byte alone cannot rule these out: E0 80 80 gives 0, below the least 0x800; ED A0 80
    // gives 0xD800, a surrogate; F4 90 80 80 gives 0x110000.
    return code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) ? 0 : length;
}

// A recursive descent over the text with one position, `at_`. Each parser starts at the first byte
// of its piece and, on success, leaves `at_` just past it; whitespace is skipped by the callers.
// Failures are recorded, not thrown, and the loops stop once one is set.
class JsonCheck {
  public:
    // "" when `text` is valid JSON, else what is wrong and where.
    static std::string problem(const std::string& text) {
        JsonCheck check(text);
        check.space();
        check.value(0);
        check.space();
        // A value ends where its grammar ends, so leftovers show up here: `01` is read as 0 and
        // reported at byte 1.
        if (check.error_.empty() && check.at_ != text.size()) {
            check.fail("text after the value");
        }
        return check.error_;
    }

  private:
    explicit JsonCheck(const std::string& text) : text_(text) {}

    bool more() const { return error_.empty() && at_ < text_.size(); }
    // '\0' stands for the end but may also be a byte of the text; where the two must be told
    // apart, compare `at_` with the size.
    char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
    unsigned char byte(size_t at) const {
        return at < text_.size() ? static_cast<unsigned char>(text_[at]) : 0;
    }

    // Only the first failure is kept, so callers may carry on after one without hiding its cause.
    void fail(const std::string& what) {
        if (error_.empty()) {
            error_ = what + " at byte " + std::to_string(at_);
        }
    }

    void space() {
        while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
            ++at_;
        }
    }

    void expect(char c) {
        if (peek() != c) {
            fail(std::string("'") + c + "' expected");
            return;
        }
        ++at_;
    }

    void word(const char* literal) {
        const std::string w(literal);
        // `compare` shortens its range at the end of the text, so a literal cut short is a
        // mismatch.
        if (text_.compare(at_, w.size(), w) != 0) {
            fail("unknown literal");
            return;
        }
        at_ += w.size();
    }

    void value(int depth) {
        // Bounds the recursion between value() and container(), so deeply nested input gives a
        // message instead of exhausting the stack.
        if (depth > 200) {
            fail("nesting too deep");
            return;
        }
        switch (peek()) {
            case '{':
                container('}', depth, true);
                return;
            case '[':
                container(']', depth, false);
                return;
            case '"':
                string();
                return;
            case 't':
                word("true");
                return;
            case 'f':
                word("false");
                return;
            case 'n':
                word("null");
                return;
            default:
                // Everything else ends here, even an empty text or the `]` after a trailing comma,
                // and is reported as "digit expected".
                number();
        }
    }

    void container(char close, int depth, bool object) {
        ++at_;
        space();
        // Only an empty container may close here. After a comma the loop demands another element,
        // which is how `[1,]` is refused.
        if (peek() == close) {
            ++at_;
            return;
        }
        while (error_.empty()) {
            if (object) {
                if (peek() != '"') {
                    fail("a member's name expected");
                    return;
                }
                string();
                space();
                expect(':');
                space();
            }
            value(depth + 1);
            space();
            if (peek() == ',') {
                ++at_;
                space();
                continue;
            }
            expect(close);
            return;
        }
    }

    unsigned hex4() {
        unsigned code = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = peek();
            unsigned digit = 0;
            if (c >= '0' && c <= '9') {
                digit = static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                digit = static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                digit = static_cast<unsigned>(c - 'A' + 10);
            } else {
                // The 0 returned with a failure is no surrogate, so string() does not go on to
                // look for a second half.
                fail("four hex digits expected after \\u");
                return 0;
            }
            code = code << 4 | digit;
            ++at_;
        }
        return code;
    }

    void string() {
        ++at_;
        while (error_.empty()) {
            // Tested before the byte is read, so that a NUL inside the string is reported as a
            // control character and not as the end.
            if (at_ >= text_.size()) {
                fail("unterminated string");
                return;
            }
            const unsigned char c = byte(at_);
            if (c == '"') {
                ++at_;
                return;
            }
            if (c < 0x20) {
                fail("control character in a string");
                return;
            }
            if (c == '\\') {
                ++at_;
                const char e = peek();
                ++at_;
                if (e == 'u') {
                    const unsigned code = hex4();
                    if (code >= 0xDC00 && code <= 0xDFFF) {
                        fail("lone low surrogate");
                    } else if (code >= 0xD800 && code <= 0xDBFF) {
                        if (peek() != '\\' || byte(at_ + 1) != 'u') {
                            fail("lone high surrogate");
                            return;
                        }
                        at_ += 2;
                        const unsigned low = hex4();
                        if (low < 0xDC00 || low > 0xDFFF) {
                            fail("lone high surrogate");
                        }
                    }
                } else if (std::string("\"\\/bfnrt").find(e) == std::string::npos || e == '\0') {
                    fail("invalid escape");
                }
                continue;
            }
            utf8Character();
        }
    }

    void utf8Character() {
        const size_t length = utf8Length(text_, at_);
        if (length == 0) {
            fail("a byte that is not UTF-8");
            return;
        }
        at_ += length;
    }

    void digits() {
        if (!(peek() >= '0' && peek() <= '9')) {
            fail("digit expected");
            return;
        }
        while (peek() >= '0' && peek() <= '9') {
            ++at_;
        }
    }

    void number() {
        if (peek() == '-') {
            ++at_;
        }
        // A leading 0 stands alone; digits after it are left for the caller to refuse.
        if (peek() == '0') {
            ++at_;
        } else {
            digits();
        }
        if (peek() == '.') {
            ++at_;
            digits();
        }
        if (peek() == 'e' || peek() == 'E') {
            ++at_;
            if (peek() == '+' || peek() == '-') {
                ++at_;
            }
            digits();
        }
    }

    // A reference, not a copy: the text must outlive the check, as it does within problem().
    const std::string& text_;
    size_t at_ = 0;
    std::string error_;
};

// Whether every byte of `text` belongs to a well-formed UTF-8 character.
inline bool wellFormedUtf8(const std::string& text) {
    for (size_t at = 0; at < text.size();) {
        // The length is never 0 past this test, so the loop always advances; an empty text passes.
        const size_t length = utf8Length(text, at);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

}  // namespace zeb::test
