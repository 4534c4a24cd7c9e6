#include "picture/naming.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "common/common.h"

namespace dvstill {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxFrameWidth = 18;

const char* const kFieldList = "{stem}, {frame}, {frame:0N}, {timecode}, {date} and {time}";

[[noreturn]] void failTemplate(const std::string& text, const std::string& problem) {
    throw Failure("--name " + quote(text) + ": " + problem, kExitUsage);
}

std::string replaceAll(std::string text, char from, char to) {
    for (char& c : text) {
        if (c == from) {
            c = to;
        }
    }
    return text;
}

}  // namespace

std::string timecodeText(const zeb::Timecode& timecode) {
    char text[zeb::kTimecodeTextBytes] = {};
    return zeb::formatTimecode(timecode, text, sizeof text) > 0 ? text : "";
}

std::string timecodeText(const zeb::FramePacks& packs) {
    return packs.timecode.state == zeb::PackState::Valid ? timecodeText(packs.timecode.value) : "";
}

std::string dateText(const zeb::FramePacks& packs) {
    char text[zeb::kDateTextBytes] = {};
    if (packs.date.state != zeb::PackState::Valid ||
        zeb::formatDate(packs.date.value, text, sizeof text) == 0) {
        return "";
    }
    return text;
}

std::string timeText(const zeb::FramePacks& packs) {
    char text[zeb::kTimeTextBytes] = {};
    if (packs.time.state != zeb::PackState::Valid ||
        zeb::formatTime(packs.time.value, text, sizeof text) == 0) {
        return "";
    }
    return text;
}

std::string safeFileName(const std::string& text) {
    std::string safe = text;
    for (char& c : safe) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' ||
            c == '"' || c == '<' || c == '>' || c == '|') {
            c = '-';
        }
    }
    return safe;
}

NameTemplate NameTemplate::parse(const std::string& text) {
    if (text.empty()) {
        failTemplate(text, "a name cannot be empty");
    }
    NameTemplate result;
    std::string literal;
    auto flush = [&]() {
        if (!literal.empty()) {
            result.pieces_.push_back({Field::Text, literal, 0});
            literal.clear();
        }
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '}') {
            if (i + 1 < text.size() && text[i + 1] == '}') {
                literal += '}';
                ++i;
                continue;
            }
            failTemplate(text, "a '}' without its '{' (write }} for a brace)");
        }
        if (c != '{') {
            literal += c;
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '{') {
            literal += '{';
            ++i;
            continue;
        }
        const size_t close = text.find('}', i);
        if (close == std::string::npos) {
            failTemplate(text, "a '{' without its '}' (write {{ for a brace)");
        }
        const std::string inside = text.substr(i + 1, close - i - 1);
        const size_t colon = inside.find(':');
        const std::string name = inside.substr(0, colon);
        Piece piece;
        if (name == "stem") {
            piece.field = Field::Stem;
        } else if (name == "frame") {
            piece.field = Field::Frame;
            result.usesFrame_ = true;
        } else if (name == "timecode") {
            piece.field = Field::Timecode;
        } else if (name == "date") {
            piece.field = Field::Date;
        } else if (name == "time") {
            piece.field = Field::Time;
        } else {
            failTemplate(text, "no field {" + name + "}; the fields are " + kFieldList);
        }
        if (piece.field == Field::Timecode || piece.field == Field::Date ||
            piece.field == Field::Time) {
            result.usesPacks_ = true;
        }
        if (colon != std::string::npos) {
            const std::string width = inside.substr(colon + 1);
            if (piece.field != Field::Frame) {
                failTemplate(text,
                             "{" + name + "} takes no width; only {frame} does, as {frame:06}");
            }
            int value = 0;
            bool valid = !width.empty() && width.size() <= 2;
            for (char d : width) {
                valid = valid && d >= '0' && d <= '9';
                value = value * 10 + (d - '0');
            }
            if (!valid || value < 1 || value > kMaxFrameWidth) {
                failTemplate(text, "{frame:" + width + "}: the width is 1 to " +
                                       std::to_string(kMaxFrameWidth) + " digits, as {frame:06}");
            }
            piece.width = value;
        }
        flush();
        result.pieces_.push_back(piece);
        i = close;
    }
    flush();
    return result;
}

std::string NameTemplate::trailingExtension() const {
    if (pieces_.empty() || pieces_.back().field != Field::Text) {
        return "";
    }
    const std::string& last = pieces_.back().text;
    const size_t dot = last.rfind('.');
    if (dot == std::string::npos || dot + 1 == last.size() ||
        last.find_first_of("/\\", dot) != std::string::npos) {
        return "";
    }
    return last.substr(dot);
}

std::string NameTemplate::expand(const PictureFacts& facts) const {
    // Standard input ("-") has no name of its own.
    const std::string stem = facts.source == "-"
                                 ? std::string("stdin")
                                 : fs::path(facts.source).filename().stem().string();
    if (pieces_.empty()) {
        if (facts.frame < 0) {
            return safeFileName(stem);
        }
        char number[24];
        std::snprintf(number, sizeof number, "-%06lld", static_cast<long long>(facts.frame));
        return safeFileName(stem + number);
    }
    std::string name;
    for (const Piece& piece : pieces_) {
        switch (piece.field) {
            case Field::Text:
                name += piece.text;
                break;
            case Field::Stem:
                name += stem;
                break;
            case Field::Frame: {
                char number[32];
                std::snprintf(number, sizeof number, "%0*lld", piece.width,
                              static_cast<long long>(facts.frame < 0 ? 0 : facts.frame));
                name += number;
                break;
            }
            case Field::Timecode: {
                const std::string value = timecodeText(facts.packs);
                name += value.empty() ? "no-timecode" : replaceAll(value, ';', ':');
                break;
            }
            case Field::Date: {
                const std::string value = dateText(facts.packs);
                name += value.empty() ? "no-date" : value;
                break;
            }
            case Field::Time: {
                const std::string value = timeText(facts.packs);
                name += value.empty() ? "no-time" : value;
                break;
            }
        }
    }
    return safeFileName(name);
}

bool NameBook::take(const std::string& base, const std::string& extension, const std::string& owner,
                    std::string* holder) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto [place, fresh] = owners_.emplace(base + extension, owner);
    if (!fresh && holder != nullptr) {
        *holder = place->second;
    }
    return fresh;
}

std::string NameBook::takeFree(const std::string& base, const std::string& extension,
                               const std::string& owner) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string plain = base + extension;
    if (owners_.emplace(plain, owner).second) {
        return plain;
    }
    // Each repeat starts where the last one of the same name stopped.
    int64_t& n = nextSuffix_[plain];
    n = std::max<int64_t>(n, 2);
    std::string name;
    do {
        name = base + "-" + std::to_string(n++) + extension;
    } while (!owners_.emplace(name, owner).second);
    if (changed_++ == 0) {
        firstChanged_ = name;
        firstChangedOwner_ = owner;
    }
    return name;
}

int64_t NameBook::changed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return changed_;
}

std::string NameBook::firstChanged(std::string* owner) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (owner != nullptr) {
        *owner = firstChangedOwner_;
    }
    return firstChanged_;
}

}  // namespace dvstill
