#include "Main/Logging.h"

#include <SKSE/SKSE.h>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

namespace Trovehold {

void InitializeLogging() {
    auto directory = SKSE::log::log_directory();
    if (!directory)
        SKSE::stl::report_and_fail("Failed to find standard logging directory");

    auto path = *directory / "Trovehold.log";
    // The path as the system spells it (wide on Windows), whatever the user's name.
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path.native(), true);
    auto log = std::make_shared<spdlog::logger>("global log", std::move(sink));
    log->set_level(spdlog::level::info);
    log->flush_on(spdlog::level::info);
    spdlog::set_default_logger(std::move(log));
    // Every line ends in CR LF on every platform, as the game's own logs do.
    spdlog::set_formatter(
        std::make_unique<spdlog::pattern_formatter>("[%l] %v", spdlog::pattern_time_type::local, "\r\n"));
}

} // namespace Trovehold
