#include "FormID.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include <fmt/format.h>

namespace sim {

std::string HexID(RE::FormID id) {
    return fmt::format("{:08X}", id);
}

std::string FileFormText(const Trovehold::GameForms::FileForm& form) {
    return fmt::format("{} 0x{:06X}", form.file, form.localID);
}

std::string_view Trimmed(std::string_view text) {
    auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return text;
}

namespace {

// One to eight hexadecimal digits, with 0x or without it.
std::optional<RE::FormID> HexDigits(std::string_view digits) {
    bool prefixed = digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
    if (prefixed)
        digits.remove_prefix(2);
    if (digits.empty() || digits.size() > 8 ||
        !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isxdigit(c); }))
        return std::nullopt;
    RE::FormID id = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), id, 16);
    return id;
}

} // namespace

std::optional<RE::FormID> ParseFormID(std::string_view text, const RE::TESDataHandler& data) {
    text = Trimmed(text);
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return HexDigits(text);
    auto* file = data.LookupLoadedModByName(Trimmed(text.substr(0, colon)));
    auto local = HexDigits(Trimmed(text.substr(colon + 1)));
    if (!file || !local || *local > (file->IsLight() ? 0xFFFu : 0xFFFFFFu))
        return std::nullopt;
    return file->FullID(*local);
}

} // namespace sim
