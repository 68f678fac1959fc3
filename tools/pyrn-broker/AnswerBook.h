#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// What the broker was told to answer for a page, instead of its own answer:
//   - a file <dir>/answers/<Name>.jsp, read for every request (tests change it at run time),
//   - else an --answer Name=TEXT given on the command line.
// The text is a broker answer body, a whole raw HTTP answer when it starts with "HTTP/",
// or one of the words "close" (close without answering) and "hang" (never answer).
class AnswerBook {
public:
    enum class Kind { Body, RawHttp, Close, Hang };
    struct Answer {
        Kind kind;
        std::string text;
    };

    explicit AnswerBook(std::filesystem::path answersDir) : m_dir(std::move(answersDir)) {}

    // Adds an answer from "Name=TEXT" (TEXT may use \r, \n, \t and \\); false when malformed.
    bool AddFromOption(std::string_view nameEqualsText);
    // Page names are letters, digits, "_" and "-" only, so a request never names another file.
    static bool IsValidPageName(std::string_view name);

    std::optional<Answer> Find(std::string_view page) const;

private:
    static Answer Classify(std::string text);

    std::filesystem::path m_dir;
    std::map<std::string, std::string, std::less<>> m_fixed;
};
