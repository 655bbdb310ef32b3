#include "skse/ScriptExtender.h"

#include "papyrus/Pex.h"
#include "platform/Library.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

namespace sim {

using RE::BSScript::TypeCode;

// --- The script machine ----------------------------------------------------

namespace {
std::string Lower(std::string s) {
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

TypeCode ParseType(const std::string& text) {
    auto t = Lower(text);
    if (t.empty() || t == "none")
        return TypeCode::None;
    if (t == "bool")
        return TypeCode::Bool;
    if (t == "int")
        return TypeCode::Int;
    if (t == "objectreference")
        return TypeCode::ObjectReference;
    if (t == "actor[]")
        return TypeCode::ActorArray;
    throw std::invalid_argument("unsupported script type: " + text);
}

std::string Key(std::string_view script, std::string_view function) {
    return Lower(std::string(script)) + "." + Lower(std::string(function));
}
} // namespace

std::map<std::string, VirtualMachine::Declaration>
VirtualMachine::ReadDeclarations(const std::filesystem::path& psc) {
    std::ifstream in(psc, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read script source " + psc.string());
    std::string scriptName;
    std::map<std::string, Declaration> result;
    static const std::regex scriptLine(R"(^\s*ScriptName\s+(\w+))", std::regex::icase);
    static const std::regex functionLine(R"(^\s*(?:([\w\[\]]+)\s+)?Function\s+(\w+)\s*\(([^)]*)\)\s*(.*)$)",
                                         std::regex::icase);
    std::string line;
    while (std::getline(in, line)) {
        if (auto semi = line.find(';'); semi != std::string::npos)
            line.erase(semi);
        std::smatch m;
        if (std::regex_search(line, m, scriptLine)) {
            scriptName = m[1];
            continue;
        }
        if (!std::regex_search(line, m, functionLine))
            continue;
        auto flags = Lower(m[4]);
        if (flags.find("native") == std::string::npos)
            continue;
        Declaration d;
        d.name = m[2];
        d.result = ParseType(m[1]);
        d.global = flags.find("global") != std::string::npos;
        std::stringstream params(m[3].str());
        std::string param;
        while (std::getline(params, param, ',')) {
            std::stringstream words(param);
            std::string type;
            if (words >> type)
                d.params.push_back(ParseType(type));
        }
        result[Key(scriptName, d.name)] = std::move(d);
    }
    return result;
}

std::map<std::string, VirtualMachine::Declaration>
VirtualMachine::ReadCompiledDeclarations(const std::filesystem::path& pex) {
    std::ifstream in(pex, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read compiled script " + pex.string());
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::map<std::string, Declaration> result;
    try {
        auto file = tools::papyrus::ReadPex(bytes);
        for (auto& object : file.objects)
            for (auto& state : object.states)
                for (auto& f : state.functions) {
                    if (!(f.flags & tools::papyrus::kNativeFlag))
                        continue;
                    Declaration d;
                    d.name = f.name;
                    d.result = ParseType(f.returnType);
                    d.global = (f.flags & tools::papyrus::kGlobalFlag) != 0;
                    for (auto& p : f.params)
                        d.params.push_back(ParseType(p.type));
                    result[Key(object.name, f.name)] = std::move(d);
                }
    } catch (const tools::papyrus::PexError& e) {
        throw std::runtime_error(pex.string() + ": " + e.what());
    }
    return result;
}

VirtualMachine::VirtualMachine(std::map<std::string, Declaration> declarations)
    : declarations_(std::move(declarations)) {}

bool VirtualMachine::BindNativeMethod(RE::BSScript::IFunction* fn) {
    std::unique_ptr<RE::BSScript::IFunction> owned(fn);
    if (!fn)
        return false;
    auto key = Key(fn->scriptName, fn->functionName);
    if (!declarations_.empty()) {
        auto it = declarations_.find(key);
        std::string why;
        if (it == declarations_.end())
            why = "no such native in the script";
        else if (it->second.params != fn->paramTypes)
            why = "parameters differ from the script";
        else if (it->second.result != fn->returnType)
            why = "result differs from the script";
        else if (it->second.global != fn->isStatic)
            why = "global differs from the script";
        if (!why.empty()) {
            refusals_.push_back(fn->scriptName + "." + fn->functionName + ": " + why);
            return false;
        }
    }
    std::erase_if(functions_, [&](auto& f) { return Key(f->scriptName, f->functionName) == key; });
    functions_.push_back(std::move(owned));
    return true;
}

const RE::BSScript::IFunction* VirtualMachine::Find(std::string_view script,
                                                    std::string_view function) const {
    auto key = Key(script, function);
    for (auto& f : functions_)
        if (Key(f->scriptName, f->functionName) == key)
            return f.get();
    return nullptr;
}

RE::BSScript::Variable VirtualMachine::Call(std::string_view script, std::string_view function,
                                            const std::vector<RE::BSScript::Variable>& args) {
    auto* fn = const_cast<RE::BSScript::IFunction*>(Find(script, function));
    if (!fn)
        throw std::invalid_argument("no native " + std::string(script) + "." + std::string(function));
    return fn->Call(args);
}

std::vector<std::string> VirtualMachine::BoundNames() const {
    std::vector<std::string> names;
    for (auto& f : functions_)
        names.push_back(f->functionName);
    return names;
}

// --- Loading a plug-in library ----------------------------------------------

PluginLibrary::PluginLibrary(const std::filesystem::path& path) {
    module_ = platform::OpenLibrary(path);
    auto find = [&](const char* name) { return platform::FindSymbol(module_, name); };
    entry_.version = static_cast<const SKSE::PluginVersionData*>(find("SKSEPlugin_Version"));
    entry_.query = reinterpret_cast<decltype(entry_.query)>(find("SKSEPlugin_Query"));
    entry_.load = reinterpret_cast<decltype(entry_.load)>(find("SKSEPlugin_Load"));
    if (!entry_.version && !entry_.query)
        throw std::runtime_error(path.string() + " exports neither SKSEPlugin_Version nor SKSEPlugin_Query");
    if (!entry_.load)
        throw std::runtime_error(path.string() + " does not export SKSEPlugin_Load");
}

PluginLibrary::~PluginLibrary() {
    // The game never unloads a plug-in: its threads and sinks may outlive us.
}

// --- The script extender ------------------------------------------------------

namespace {
ScriptExtender* current = nullptr;
constexpr SKSE::PluginHandle kPluginHandle = 1;
} // namespace

ScriptExtender::ScriptExtender(World& world, Edition edition) : world_(world), runtime_(RuntimeOf(edition)) {
    current = this;
    load_.skseVersion = REL::Version(2, 2, 6, 0).pack();
    load_.runtimeVersion = RuntimeOf(edition).pack();
    load_.QueryInterface = &ScriptExtender::QueryInterface;
    load_.GetPluginHandle = &ScriptExtender::GetPluginHandle;
    load_.GetReleaseIndex = &ScriptExtender::GetReleaseIndex;
    load_.GetPluginInfo = &ScriptExtender::GetPluginInfo;
    messaging_.RegisterListener = &ScriptExtender::RegisterListener;
    messaging_.Dispatch = &ScriptExtender::Dispatch;
    messaging_.GetEventDispatcher = &ScriptExtender::GetEventDispatcher;
    papyrus_.interfaceVersion = SKSE::PapyrusInterface::kVersion;
    papyrus_.Register = &ScriptExtender::RegisterPapyrus;
    task_.interfaceVersion = SKSE::TaskInterface::kVersion;
    task_.AddTask = &ScriptExtender::AddTask;
    task_.AddUITask = &ScriptExtender::AddUITask;
}

ScriptExtender::~ScriptExtender() {
    if (current == this)
        current = nullptr;
}

REL::Version ScriptExtender::RuntimeOf(Edition edition) {
    switch (edition) {
    case Edition::AE:
        return REL::Version(1, 6, 1170, 0);
    case Edition::VR:
        return REL::Version(1, 4, 15, 0);
    case Edition::SE:
        break;
    }
    return REL::Version(1, 5, 97, 0);
}

ScriptExtender& ScriptExtender::Current() {
    if (!current)
        throw std::logic_error("no script extender is running");
    return *current;
}

// The script extender's test of a version record against the running game,
// read from the record's bytes as it reads them: the offsets are those of the
// kit's PluginVersionData, the refusals those SKSE's loader writes to its log.
// Which further tests its loader makes, and in what order, is not known here.
bool ScriptExtender::Compatible(const SKSE::PluginVersionData& record) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    auto u32 = [&](std::size_t at) {
        std::uint32_t v;
        std::memcpy(&v, bytes + at, sizeof v);
        return v;
    };
    const bool noStructUse = (u32(772) & 1) != 0;
    const auto independence = u32(776);
    const bool addressLibrary = (independence & 1) != 0, signatures = (independence & 2) != 0,
               structsPost629 = (independence & 4) != 0;
    if (addressLibrary || signatures) {
        const bool post629 = runtime_.major() == 1 &&
                             (runtime_.minor() > 6 || (runtime_.minor() == 6 && runtime_.patch() >= 629));
        if (post629 && !structsPost629 && !noStructUse) {
            refusal_ = "disabled, only compatible with versions earlier than 1.6.629";
            return false;
        }
        return true;
    }
    for (std::size_t i = 0; i < 16 && u32(780 + 4 * i) != 0; ++i)
        if (u32(780 + 4 * i) == runtime_.pack())
            return true;
    refusal_ = "disabled, incompatible with current runtime version";
    return false;
}

bool ScriptExtender::LoadPlugin(const PluginEntryPoints& plugin) {
    refusal_.clear();
    if (plugin.version && plugin.version->dataVersion != SKSE::PluginVersionData::kVersion) {
        refusal_ = "disabled, bad version data";
        return false;
    }
    if (plugin.version && !Compatible(*plugin.version))
        return false;
    if (plugin.query && !plugin.query(LoadRecord(), &info_))
        return false;
    if (!plugin.query && plugin.version)
        info_ = {1, plugin.version->pluginName, plugin.version->pluginVersion};
    messaging_.interfaceVersion = interfaceVersion;
    return plugin.load && plugin.load(LoadRecord());
}

void* ScriptExtender::QueryInterface(std::uint32_t id) {
    auto& self = Current();
    switch (id) {
    case SKSE::LoadInterface::kMessaging:
        return self.hideMessaging ? nullptr : &self.messaging_;
    case SKSE::LoadInterface::kPapyrus:
        return &self.papyrus_;
    case SKSE::LoadInterface::kTask:
        return self.hideTasks ? nullptr : &self.task_;
    default:
        return nullptr;
    }
}

SKSE::PluginHandle ScriptExtender::GetPluginHandle() {
    return kPluginHandle;
}

std::uint32_t ScriptExtender::GetReleaseIndex() {
    return 0;
}

const void* ScriptExtender::GetPluginInfo(const char*) {
    return nullptr;
}

bool ScriptExtender::RegisterListener(SKSE::PluginHandle handle, const char* sender, void* callback) {
    auto& self = Current();
    if (self.refuseListener || !callback || handle != kPluginHandle)
        return false;
    self.listeners_.emplace_back(sender ? sender : "",
                                 reinterpret_cast<SKSE::MessagingInterface::EventCallback*>(callback));
    return true;
}

bool ScriptExtender::Dispatch(SKSE::PluginHandle, std::uint32_t, void*, std::uint32_t, const char*) {
    // No other plug-in listens here.
    return false;
}

void* ScriptExtender::GetEventDispatcher(std::uint32_t id) {
    if (id != static_cast<std::uint32_t>(SKSE::MessagingInterface::Dispatcher::kModEvent))
        return nullptr;
    return &Current().world_.ModCallbacks();
}

bool ScriptExtender::RegisterPapyrus(void* callback) {
    auto& self = Current();
    if (self.refusePapyrus || !callback)
        return false;
    auto* fn = reinterpret_cast<PapyrusCallback*>(callback);
    self.papyrusCallbacks_.push_back(fn);
    if (self.vm_)
        fn(self.vm_.get());
    return true;
}

void ScriptExtender::AddTask(void* task) {
    auto* delegate = static_cast<SKSE::detail::TaskDelegate*>(task);
    if (!delegate)
        return;
    Current().world_.QueueTask([delegate] {
        delegate->Run();
        delegate->Dispose();
    });
}

void ScriptExtender::AddUITask(void* task) {
    AddTask(task);
}

void ScriptExtender::SendMessage(std::uint32_t type, void* data, std::uint32_t dataLen) {
    static const char sender[] = "SKSE";
    for (auto& [name, callback] : listeners_) {
        if (name != sender)
            continue;
        SKSE::MessagingInterface::Message message{sender, type, dataLen, data};
        callback(&message);
    }
}

VirtualMachine&
ScriptExtender::StartVirtualMachine(std::map<std::string, VirtualMachine::Declaration> declarations) {
    vm_ = std::make_unique<VirtualMachine>(std::move(declarations));
    for (auto* callback : papyrusCallbacks_)
        callback(vm_.get());
    return *vm_;
}

} // namespace sim
