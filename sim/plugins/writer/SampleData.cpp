#include "plugins/writer/SampleData.h"

#include "Trovehold/GameForms.h"

#include "plugins/writer/PluginWriter.h"

namespace sim::plugins {

namespace GameForms = Trovehold::GameForms;

namespace {

std::vector<std::uint8_t> WeaponData(std::uint16_t flags1, std::uint32_t flags2) {
    return plugins::Bytes().Zeros(12).U16(flags1).Zeros(26).U32(flags2).Zeros(56).Take();
}

Fields Weapon(std::string_view editorID, std::string_view name, std::uint16_t flags1 = 0,
              std::uint32_t flags2 = 0) {
    Fields f;
    f.Text(Sig("EDID"), editorID);
    if (!name.empty())
        f.Text(Sig("FULL"), name);
    f.Text(Sig("MODL"), "Weapons\\Iron\\LongSword.nif");
    f.Raw(Sig("DATA"), plugins::Bytes().U32(25).F32(9).U16(7).Take());
    f.Raw(Sig("DNAM"), WeaponData(flags1, flags2));
    return f;
}

Fields Item(std::string_view editorID, std::string_view name,
            const std::vector<std::uint32_t>& keywords = {}) {
    Fields f;
    f.Text(Sig("EDID"), editorID);
    f.Text(Sig("FULL"), name);
    f.Text(Sig("MODL"), "Clutter\\Misc.nif");
    f.U32(Sig("YNAM"), 0x0003E5B0);
    if (!keywords.empty())
        f.Keywords(keywords);
    return f;
}

Fields Armor(std::string_view editorID, std::string_view name, std::uint32_t race,
             std::uint8_t bodtFlags = 0) {
    Fields f;
    f.Text(Sig("EDID"), editorID);
    f.Text(Sig("FULL"), name);
    if (bodtFlags)
        f.Raw(Sig("BODT"), plugins::Bytes().U32(4).U8(bodtFlags).Zeros(3).U32(0).Take());
    else
        f.Raw(Sig("BOD2"), plugins::Bytes().U32(4).U32(0).Take());
    f.U32(Sig("RNAM"), race);
    f.U32(Sig("MODL"), 0x00000D00); // an armour addon, not a model path
    f.Raw(Sig("DATA"), plugins::Bytes().U32(10).F32(5).Take());
    return f;
}

Fields Book(std::string_view editorID, std::string_view name, std::uint8_t flags, std::uint32_t art) {
    Fields f;
    f.Text(Sig("EDID"), editorID);
    f.Text(Sig("FULL"), name);
    f.U32(Sig("YNAM"), 0x0003E5B0);
    f.Raw(Sig("DATA"), plugins::Bytes().U8(flags).U8(0).Zeros(2).U32(0xFFFFFFFF).U32(10).F32(1).Take());
    f.U32(Sig("INAM"), art);
    return f;
}

// In Update.esm, through its one master.
constexpr std::uint32_t kInclude = 0x01000000 | GameForms::kIncludeKeyword.localID,
                        kExclude = 0x01000000 | GameForms::kExcludeKeyword.localID;
constexpr std::uint32_t kModInclude = kInclude, kModExclude = kExclude;

} // namespace

void WriteSampleData(const std::filesystem::path& dataDir) {
    std::filesystem::create_directories(dataDir / "Strings");

    PluginWriter::Options skyrimOptions;
    skyrimOptions.flags = kMasterFlag;
    skyrimOptions.version = 1.7f;
    PluginWriter skyrim(skyrimOptions);
    skyrim.Add(Sig("KYWD"), GameForms::kArmorRaceKeyword.localID,
               Fields().Text(Sig("EDID"), "ArmorRaceKeyword"));
    skyrim.Add(Sig("KYWD"), GameForms::kHomeKeyword.localID,
               Fields().Text(Sig("EDID"), "LocTypePlayerHouse"));
    skyrim.Add(Sig("RACE"), GameForms::kArmorRaceDefault,
               Fields().Text(Sig("EDID"), "DefaultRace").Text(Sig("FULL"), "Default"));
    skyrim.Add(Sig("RACE"), 0x00013740,
               Fields().Text(Sig("EDID"), "ArgonianRace").Text(Sig("FULL"), "Argonian"));
    skyrim.Add(Sig("RACE"), 0x00013746,
               Fields()
                   .Text(Sig("EDID"), "NordRace")
                   .Text(Sig("FULL"), "Nord")
                   .Keywords({GameForms::kArmorRaceKeyword.localID}));
    skyrim.Add(Sig("SNDR"), 0x0003E5B0, Fields().Text(Sig("EDID"), "ITMBookUpSD"));
    skyrim.Add(Sig("SNDR"), GameForms::kFishMapPickupSound, Fields().Text(Sig("EDID"), "ITMNoteUpSD"));
    skyrim.Add(Sig("STAT"), 0x000E0000,
               Fields().Text(Sig("EDID"), "BookArtTome").Text(Sig("MODL"), "Clutter\\Books\\BookTome01.nif"));
    skyrim.Add(Sig("STAT"), 0x000E0001,
               Fields().Text(Sig("EDID"), "BookArtNote").Text(Sig("MODL"), "Clutter\\Notes\\Note01.nif"));
    skyrim.Add(Sig("WEAP"), 0x00012EB7, Weapon("IronSword", "Iron Sword"));
    skyrim.Add(Sig("LCTN"), 0x000A0001,
               Fields()
                   .Text(Sig("EDID"), "BreezehomeLocation")
                   .Text(Sig("FULL"), "Breezehome")
                   .Keywords({GameForms::kHomeKeyword.localID}));
    skyrim.Add(Sig("CONT"), 0x000A0002,
               Fields()
                   .Text(Sig("EDID"), "HomeChest")
                   .Text(Sig("FULL"), "Chest")
                   .Raw(Sig("CNTO"), plugins::Bytes().U32(0x00012EB7).U32(1).Take()));
    skyrim.Add(Sig("NPC_"), 0x000A0003,
               Fields()
                   .Text(Sig("EDID"), "Lydia")
                   .Text(Sig("FULL"), "Lydia")
                   .U32(Sig("RNAM"), 0x00013746)
                   .Raw(Sig("CNTO"), plugins::Bytes().U32(0x00012EB7).U32(2).Take()),
               0, true);
    skyrim.AddCell(0x000A0000, Fields()
                                   .Text(Sig("EDID"), "BreezehomeCell")
                                   .Text(Sig("FULL"), "Breezehome")
                                   .U16(Sig("DATA"), 1)
                                   .U32(Sig("XLCN"), 0x000A0001));
    skyrim.AddReference(0x000A0000, Sig("REFR"), 0x000A0010, Fields().U32(Sig("NAME"), 0x000A0002), 0x400);
    skyrim.AddReference(0x000A0000, Sig("REFR"), 0x000A0011, Fields().U32(Sig("NAME"), 0x00012EB7));
    skyrim.AddReference(0x000A0000, Sig("ACHR"), 0x000A0012, Fields().U32(Sig("NAME"), 0x000A0003), 0x400);
    skyrim.Write(dataDir / "Skyrim.esm");

    PluginWriter::Options updateOptions = skyrimOptions;
    updateOptions.masters = {"Skyrim.esm"};
    PluginWriter update(updateOptions);
    update.Add(Sig("KYWD"), kInclude, Fields().Text(Sig("EDID"), "TroveholdInclude"));
    update.Add(Sig("KYWD"), kExclude, Fields().Text(Sig("EDID"), "TroveholdExclude"));
    update.Write(dataDir / "Update.esm");

    PluginWriter::Options modOptions;
    modOptions.masters = {"Skyrim.esm", "Update.esm"};
    PluginWriter mod(modOptions);
    mod.Add(Sig("WEAP"), 0x02000800, Weapon("ModSword", "Dawn Blade"), 0, true);
    mod.Add(Sig("WEAP"), 0x02000801, Weapon("ModBoundSword", "Bound Blade", 0, 0x2000));
    mod.Add(Sig("WEAP"), 0x02000802, Weapon("ModHiddenSword", "Hidden Blade"), kNonPlayableFlag);
    mod.Add(Sig("WEAP"), 0x02000803, Weapon("ModCursedSword", "Cursed Blade", 0x08));
    mod.Add(Sig("WEAP"), 0x02000804, Weapon("ModNamelessSword", ""));
    mod.Add(Sig("WEAP"), 0x00012EB7, Weapon("IronSword", "Honed Iron Sword"));
    mod.Add(Sig("ARMO"), 0x02000810, Armor("ModHelmet", "Dawn Helmet", GameForms::kArmorRaceDefault));
    mod.Add(Sig("ARMO"), 0x02000811, Armor("ModTailGuard", "Tail Guard", 0x00013740));
    mod.Add(Sig("ARMO"), 0x02000812, Armor("ModNordCuirass", "Nord Cuirass", 0x00013746));
    mod.Add(Sig("ARMO"), 0x02000813, Armor("ModSkin", "Skin", GameForms::kArmorRaceDefault, 0x10));
    mod.Add(Sig("BOOK"), 0x02000820, Book("ModTome", "Dawn Chronicle", 0, 0x000E0000));
    mod.Add(Sig("BOOK"), 0x02000821, Book("ModSpellTome", "Spell Tome: Flames", 0x04, 0x000E0000));
    mod.Add(Sig("BOOK"), 0x02000822, Book("ModNote", "A Note", 0, 0x000E0001));
    mod.Add(Sig("MISC"), 0x02000830, Item("ModGem", "Dawn Gem"));
    mod.Add(Sig("MISC"), 0x02000831, Item("ModJunk", "Junk", {kModExclude}));
    mod.Add(Sig("ALCH"), 0x02000840, Item("ModPotion", "Dawn Draught", {kModInclude}));
    mod.Add(Sig("ALCH"), 0x02000841, Item("ModPlainPotion", "Plain Draught"));
    mod.Add(Sig("INGR"), 0x02000850, Item("ModPetal", "Dawn Petal", {kModInclude}));
    mod.Add(Sig("SLGM"), 0x02000860, Item("ModGemBoth", "Dawn Soul Gem", {kModInclude, kModExclude}));
    mod.Add(
        Sig("FLST"), 0x02000870,
        Fields().Text(Sig("EDID"), "ModSwords").U32(Sig("LNAM"), 0x02000800).U32(Sig("LNAM"), 0x00012EB7));
    mod.Write(dataDir / "Mod.esp");

    PluginWriter::Options lightOptions = modOptions;
    lightOptions.version = 1.7f;
    PluginWriter light(lightOptions);
    light.Add(Sig("MISC"), 0x02000900, Item("LightCoin", "Light Coin", {kModInclude}));
    light.Write(dataDir / "Light.esl");

    PluginWriter::Options localizedOptions;
    localizedOptions.flags = kLocalizedFlag;
    localizedOptions.masters = {"Skyrim.esm"};
    PluginWriter localized(localizedOptions);
    localized.Add(Sig("MISC"), 0x01000800,
                  Fields().Text(Sig("EDID"), "LocRing").U32(Sig("FULL"), 1).U32(Sig("YNAM"), 0x0003E5B0));
    localized.Write(dataDir / "Localized.esp");
    WriteFile(dataDir / "Strings" / "Localized_English.STRINGS",
              EncodeStringTable({{1, "Gold Ring \x80"}}, StringKind::Strings));

    WriteFile(dataDir / "Plugins.txt",
              {std::string_view("# written by the tests\n*Mod.esp\n*Light.esl\nMissing.esp\n*Localized.esp\n")
                   .begin(),
               std::string_view("# written by the tests\n*Mod.esp\n*Light.esl\nMissing.esp\n*Localized.esp\n")
                   .end()});
}

} // namespace sim::plugins
