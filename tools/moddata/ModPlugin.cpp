#include "moddata/ModPlugin.h"

#include "Trovehold/GameForms.h"
#include "plugins/PluginWriter.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace tools::moddata {

namespace GF = Trovehold::GameForms;
using sim::plugins::Fields;
using sim::plugins::Sig;

const std::vector<ModForm>& ModForms() {
    // The storage base is the container the plug-in places, disabled, in each
    // home; it holds nothing of its own. The lists start empty: the plug-in
    // fills them during play, and an entry of the data file is never taken out.
    static const std::vector<ModForm> forms = {
        {"CONT", GF::kCellStorageBase.localID, "TroveholdHomeStorageContainer", "Trovehold Storage"},
        {"FLST", GF::kListNew.localID, "TroveholdArtifactsNotFound", ""},
        {"FLST", GF::kListStored.localID, "TroveholdArtifactsStored", ""},
        {"FLST", GF::kListFound.localID, "TroveholdArtifactsFound", ""},
        {"FLST", GF::kListPersistentStorage.localID, "TroveholdStorageContainers", ""},
    };
    return forms;
}

std::vector<std::uint8_t> ModPluginBytes() {
    sim::plugins::PluginWriter::Options options;
    // Not flagged light, though its IDs would fit one: on VR the kit's form
    // lookup takes a file's full load index and ignores the light slot, so
    // under VR's ESL-support plug-in a light Trovehold.esp would have its IDs
    // resolved in another light file. A full slot resolves the same on SE,
    // AE and VR.
    options.version = 1.7f;
    options.formVersion = 44;
    options.author = "Trovehold";
    options.description =
        "The data of the Trovehold SKSE plug-in: its storage container and its four form lists.";
    for (auto master : kMasters)
        options.masters.emplace_back(master);
    // The header's next object ID: where an editor would go on.
    options.nextObjectID = 0x800;
    for (const auto& form : ModForms()) {
        // Below 0x800 an object ID names one of the engine's own forms.
        if (form.localID < 0x800 || form.localID > 0xFFFFFF)
            throw std::logic_error("the form " + std::string(form.editorID) +
                                   " has no object ID of a file's own");
        options.nextObjectID = std::max(options.nextObjectID, form.localID + 1);
    }
    sim::plugins::PluginWriter writer(options);
    // A file's own forms carry the index after its masters.
    const auto own = static_cast<std::uint32_t>(std::size(kMasters)) << 24;
    for (const auto& form : ModForms()) {
        Fields fields;
        fields.Text(Sig("EDID"), form.editorID);
        if (form.signature == "CONT") {
            fields.Raw(Sig("OBND"), std::vector<std::uint8_t>(12, 0));
            fields.Text(Sig("FULL"), form.name);
            fields.Raw(Sig("DATA"), sim::plugins::Bytes().U8(0).F32(0).Take()); // flags, weight
            writer.Add(Sig("CONT"), own | form.localID, fields);
        } else {
            writer.Add(Sig("FLST"), own | form.localID, fields);
        }
    }
    return writer.Bytes();
}

} // namespace tools::moddata
