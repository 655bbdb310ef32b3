#include "papyrus/Compiler.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>

namespace tools::papyrus {

CompileError::CompileError(std::string file_, std::uint32_t line_, std::string message_)
    : std::runtime_error(file_ + ":" + std::to_string(line_) + ": error: " + message_),
      file(std::move(file_)), line(line_), message(std::move(message_)) {}

namespace {

std::string Lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool Same(std::string_view a, std::string_view b) {
    return a.size() == b.size() && Lower(a) == Lower(b);
}

struct Token {
    enum class Kind { Identifier, LParen, RParen, LBracket, RBracket, Comma, Doc, Newline, End, Other };
    Kind kind;
    std::string text;
    std::uint32_t line;
};
using Kind = Token::Kind;

// What a token looks like in an error.
std::string Shown(const Token& t) {
    switch (t.kind) {
    case Kind::Newline:
        return "the end of the line";
    case Kind::End:
        return "the end of the file";
    case Kind::Doc:
        return "a doc comment";
    default:
        break;
    }
    std::string text;
    for (unsigned char c : t.text) {
        if (c >= 0x20 && c < 0x7F) {
            text += static_cast<char>(c);
        } else {
            static const char* digits = "0123456789ABCDEF";
            text += "\\x";
            text += digits[c >> 4];
            text += digits[c & 0xF];
        }
    }
    return "'" + text + "'";
}

bool IdentifierStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool IdentifierPart(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

class Lexer {
public:
    Lexer(std::string_view text, const std::string& file) : text_(text), file_(file) {}

    std::vector<Token> Tokens() {
        std::vector<Token> tokens;
        for (;;) {
            auto t = Next();
            tokens.push_back(t);
            if (t.kind == Kind::End)
                return tokens;
        }
    }

private:
    [[noreturn]] void Fail(std::uint32_t line, const std::string& message) const {
        throw CompileError(file_, line, message);
    }
    bool At(std::string_view s) const { return text_.substr(i_, s.size()) == s; }

    Token Next() {
        for (;;) {
            if (i_ >= text_.size())
                return {Kind::End, "", line_};
            char c = text_[i_];
            if (c == ' ' || c == '\t' || c == '\r') {
                ++i_;
            } else if (At(";/")) {
                auto start = line_;
                auto end = text_.find("/;", i_ + 2);
                if (end == std::string_view::npos)
                    Fail(start, "a block comment ';/' is never closed with '/;'");
                Advance(end + 2);
            } else if (c == ';') {
                auto end = text_.find('\n', i_);
                i_ = end == std::string_view::npos ? text_.size() : end;
            } else {
                break;
            }
        }
        auto line = line_;
        char c = text_[i_];
        auto single = [&](Kind kind) {
            ++i_;
            return Token{kind, std::string(1, c), line};
        };
        switch (c) {
        case '\n':
            ++line_;
            ++i_;
            return {Kind::Newline, "", line};
        case '(':
            return single(Kind::LParen);
        case ')':
            return single(Kind::RParen);
        case '[':
            return single(Kind::LBracket);
        case ']':
            return single(Kind::RBracket);
        case ',':
            return single(Kind::Comma);
        case '{': {
            auto end = text_.find('}', i_ + 1);
            if (end == std::string_view::npos)
                Fail(line, "a doc comment '{' is never closed with '}'");
            std::string doc;
            for (auto ch : text_.substr(i_ + 1, end - i_ - 1))
                if (ch != '\r')
                    doc += ch;
            Advance(end + 1);
            auto first = doc.find_first_not_of(" \t\n");
            auto last = doc.find_last_not_of(" \t\n");
            return {Kind::Doc, first == std::string::npos ? "" : doc.substr(first, last - first + 1), line};
        }
        default:
            break;
        }
        std::size_t start = i_;
        if (IdentifierStart(c)) {
            while (i_ < text_.size() && IdentifierPart(text_[i_]))
                ++i_;
            return {Kind::Identifier, std::string(text_.substr(start, i_ - start)), line};
        }
        // A number, a string or a sign: none belongs to the subset, but the
        // error shows the whole of it.
        if (std::isdigit(static_cast<unsigned char>(c))) {
            while (i_ < text_.size() && (IdentifierPart(text_[i_]) || text_[i_] == '.'))
                ++i_;
        } else if (c == '"') {
            auto end = text_.find_first_of("\"\n", i_ + 1);
            if (end == std::string_view::npos)
                i_ = text_.size();
            else
                i_ = text_[end] == '"' ? end + 1 : end;
        } else if (static_cast<unsigned char>(c) >= 0x80) {
            // A character beyond ASCII, shown whole.
            while (i_ < text_.size() && static_cast<unsigned char>(text_[i_]) >= 0x80)
                ++i_;
        } else {
            ++i_;
        }
        return {Kind::Other, std::string(text_.substr(start, i_ - start)), line};
    }

    // Moves to `to`, counting the lines passed.
    void Advance(std::size_t to) {
        line_ +=
            static_cast<std::uint32_t>(std::count(text_.begin() + static_cast<std::ptrdiff_t>(i_),
                                                  text_.begin() + static_cast<std::ptrdiff_t>(to), '\n'));
        i_ = to;
    }

    std::string_view text_;
    const std::string& file_;
    std::size_t i_ = 0;
    std::uint32_t line_ = 1;
};

constexpr const char* kSubset =
    "this compiler takes a ScriptName line, doc comments and global native functions";

// Words that begin a part of the language outside the subset.
constexpr const char* kUnsupported[] = {"import",      "state",    "auto",      "event",       "property",
                                        "endfunction", "endevent", "endstate",  "endproperty", "if",
                                        "while",       "return",   "scriptname"};

std::string BuiltinType(std::string_view name) {
    for (const char* builtin : {"Bool", "Int", "Float", "String"})
        if (Same(name, builtin))
            return builtin;
    return {};
}

class Parser {
public:
    Parser(std::vector<Token> tokens, const std::string& file) : tokens_(std::move(tokens)), file_(file) {}

    Script Parse() {
        Script script;
        SkipNewlines();
        auto& first = Peek();
        if (first.kind != Kind::Identifier || !Same(first.text, "ScriptName"))
            Fail(first, "a script begins with 'ScriptName <name>', not " + Shown(first));
        Take();
        script.name = Name("the script's name");
        auto headerLine = first.line;
        if (Peek().kind == Kind::Identifier && Same(Peek().text, "extends")) {
            Take();
            script.parent = Name("the parent script's name");
        }
        if (Peek().kind == Kind::Identifier)
            Fail(Peek(), "the script flag " + Shown(Peek()) + " is not supported: " + kSubset);
        EndOfLine();
        auto stem = std::filesystem::path(file_).stem().string();
        if (!Same(stem, script.name))
            throw CompileError(file_, headerLine,
                               "the script " + script.name + " must be in a file named " + script.name +
                                   ".psc: the game finds a script by its file's name");
        script.doc = DocAfter();

        for (;;) {
            SkipNewlines();
            auto& t = Peek();
            if (t.kind == Kind::End)
                break;
            auto function = Declaration();
            for (auto& other : script.functions)
                if (Same(other.name, function.name))
                    throw CompileError(file_, function.line,
                                       "the function " + function.name +
                                           " is declared twice (first on line " + std::to_string(other.line) +
                                           ")");
            script.functions.push_back(std::move(function));
        }
        script.sourceFile = std::filesystem::path(file_).filename().string();
        return script;
    }

private:
    [[noreturn]] void Fail(const Token& at, const std::string& message) const {
        throw CompileError(file_, at.line, message);
    }
    const Token& Peek() const { return tokens_[at_]; }
    const Token& Take() {
        const auto& t = tokens_[at_];
        if (t.kind != Kind::End)
            ++at_;
        return t;
    }
    void SkipNewlines() {
        while (Peek().kind == Kind::Newline)
            Take();
    }
    void EndOfLine() {
        auto& t = Peek();
        if (t.kind != Kind::Newline && t.kind != Kind::End)
            Fail(t, "expected the end of the line, not " + Shown(t));
        Take();
    }
    std::string Name(const char* what) {
        auto& t = Peek();
        if (t.kind != Kind::Identifier)
            Fail(t, std::string("expected ") + what + ", not " + Shown(t));
        return Take().text;
    }
    // The doc comment that may follow a declaration on the lines after it.
    std::string DocAfter() {
        SkipNewlines();
        if (Peek().kind != Kind::Doc)
            return {};
        auto doc = Take().text;
        EndOfLine();
        return doc;
    }

    std::string Type(const char* what) {
        auto& t = Peek();
        if (t.kind != Kind::Identifier)
            Fail(t, std::string("expected ") + what + ", not " + Shown(t));
        auto name = Take().text;
        if (Same(name, "None"))
            Fail(t, std::string("None is no type for ") + what);
        auto type = BuiltinType(name);
        if (type.empty())
            type = name;
        if (Peek().kind == Kind::LBracket) {
            Take();
            if (Peek().kind != Kind::RBracket)
                Fail(Peek(), "expected ']' after '[', not " + Shown(Peek()));
            Take();
            type += "[]";
            if (Peek().kind == Kind::LBracket)
                Fail(Peek(), "arrays of arrays are not supported");
        }
        return type;
    }

    Function Declaration() {
        auto& start = Peek();
        if (start.kind == Kind::Doc)
            Fail(start, "a doc comment belongs on the lines right after the ScriptName line or a function's");
        if (start.kind != Kind::Identifier)
            Fail(start, "unexpected " + Shown(start) + ": " + kSubset);
        for (auto* word : kUnsupported)
            if (Same(start.text, word))
                Fail(start, "'" + start.text + "' is not supported: " + kSubset);
        Function f;
        f.line = start.line;
        if (!Same(start.text, "Function")) {
            f.returnType = Type("a function's return type");
            auto& next = Peek();
            if (next.kind == Kind::Identifier && Same(next.text, "Property"))
                Fail(next, "properties are not supported: " + std::string(kSubset));
            if (next.kind == Kind::Identifier && !Same(next.text, "Function"))
                Fail(next, "variables are not supported: " + std::string(kSubset));
            if (next.kind != Kind::Identifier)
                Fail(next, "expected 'Function' after the type " + f.returnType + ", not " + Shown(next));
        }
        Take(); // Function
        f.name = Name("the function's name");
        if (Peek().kind != Kind::LParen)
            Fail(Peek(), "expected '(' after " + f.name + ", not " + Shown(Peek()));
        Take();
        if (Peek().kind != Kind::RParen) {
            for (;;) {
                Parameter p;
                p.type = Type("a parameter's type");
                p.name = Name("the parameter's name");
                for (auto& other : f.params)
                    if (Same(other.name, p.name))
                        Fail(tokens_[at_ - 1],
                             "the parameter " + p.name + " of " + f.name + " is named twice");
                f.params.push_back(std::move(p));
                auto& t = Peek();
                if (t.kind == Kind::Other && t.text == "=")
                    Fail(t, "default values of parameters are not supported");
                if (t.kind == Kind::Comma) {
                    Take();
                    continue;
                }
                if (t.kind == Kind::RParen)
                    break;
                Fail(t, "expected ',' or ')' in the parameters of " + f.name + ", not " + Shown(t));
            }
        }
        Take(); // )
        while (Peek().kind == Kind::Identifier) {
            auto& flag = Take();
            bool* which = Same(flag.text, "global")   ? &f.global
                          : Same(flag.text, "native") ? &f.native
                                                      : nullptr;
            if (!which)
                Fail(flag, "the function flag " + Shown(flag) + " is not supported: " + kSubset);
            if (*which)
                Fail(flag, Shown(flag) + " is given twice");
            *which = true;
        }
        EndOfLine();
        if (!f.native)
            throw CompileError(file_, f.line,
                               f.name + " is not native: functions with a body are not supported; " +
                                   kSubset);
        if (!f.global)
            throw CompileError(file_, f.line, f.name + " is not global: " + std::string(kSubset));
        f.doc = DocAfter();
        return f;
    }

    std::vector<Token> tokens_;
    const std::string& file_;
    std::size_t at_ = 0;
};

} // namespace

Script ParseScript(std::string_view text, const std::string& file) {
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    return Parser(Lexer(text, file).Tokens(), file).Parse();
}

} // namespace tools::papyrus
