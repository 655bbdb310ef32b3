// Any bytes as a plug-in file and as a string table: read to the end, or a
// clear error naming the file; never a crash, no other exception, and every
// record and subrecord handed out lies inside what was read.

#include "plugins/PluginFile.h"
#include "plugins/Strings.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "plugin fuzz: %s\n", what);
        std::abort();
    }
}

using namespace sim::plugins;

void ReadPlugin(const std::uint8_t* data, std::size_t size) {
    try {
        auto file = PluginFile::FromBytes("Fuzz.esp", MappedFile::FromBuffer({data, data + size}));
        Check(file.Header().end <= size, "the header ends past the file");
        Diagnostics diagnostics;
        std::size_t last = 0;
        file.ForEachRecord(
            [&](const Record& record) {
                Check(record.offset >= last && record.offset + kHeaderSize <= size,
                      "a record outside the file");
                last = record.offset;
                SubrecordReader reader(record.body);
                Subrecord sub;
                std::size_t total = 0;
                while (reader.Next(sub)) {
                    Check(sub.data.data() >= record.body.data() &&
                              sub.data.data() + sub.data.size() <= record.body.data() + record.body.size(),
                          "a subrecord outside its record");
                    total += sub.data.size();
                    (void)sub.Text();
                }
                Check(reader.Error().empty(), "a record handed out with broken subrecords");
                Check(total <= record.body.size(), "subrecords larger than their record");
                std::vector<std::uint8_t> scratch;
                Diagnostics again;
                auto reread = file.ReadRecord(record.offset, scratch, again);
                Check(reread && reread->body.size() == record.body.size(), "a record read twice differs");
            },
            diagnostics);
        // Headers first, bodies later, as the loader reads them.
        std::vector<std::uint8_t> scratch;
        file.ForEachRecordHeader([&](const Record& record) {
            Check(record.offset + kHeaderSize <= size && record.body.empty(), "a header outside the file");
            if (auto read = file.ReadRecord(record.offset, scratch, diagnostics))
                Check(read->formID == record.formID, "a record read again is another");
        });
        for (auto& w : diagnostics.warnings)
            Check(w.starts_with("Fuzz.esp: record "), "a warning that names no record");
    } catch (const FileError& e) {
        Check(std::string_view(e.what()).starts_with("Fuzz.esp: "), "an error that names another file");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "plugin fuzz: %s escaped the reader\n", e.what());
        std::abort();
    }
}

void ReadStrings(const std::uint8_t* data, std::size_t size, StringKind kind) {
    try {
        auto table =
            StringTable::FromBytes("Fuzz_English.STRINGS", MappedFile::FromBuffer({data, data + size}), kind);
        for (std::uint32_t id = 0; id < 4; ++id)
            if (auto text = table.Find(id); text && !text->empty())
                Check(reinterpret_cast<const std::uint8_t*>(text->data()) >= table.Data().data() &&
                          reinterpret_cast<const std::uint8_t*>(text->data() + text->size()) <=
                              table.Data().data() + table.Data().size(),
                      "a string outside its table");
    } catch (const FileError& e) {
        Check(std::string_view(e.what()).starts_with("Fuzz_English.STRINGS: "),
              "an error that names another file");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "plugin fuzz: %s escaped the string table\n", e.what());
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ReadPlugin(data, size);
    ReadStrings(data, size, StringKind::Strings);
    ReadStrings(data, size, StringKind::DLStrings);
    return 0;
}
