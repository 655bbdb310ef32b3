#include "ScriptExtender.h"

#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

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
    if (t.empty())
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

VirtualMachine::VirtualMachine(std::map<std::string, Declaration> declarations)
    : declarations_(std::move(declarations)) {}

void VirtualMachine::BindNativeMethod(RE::BSScript::NativeFunction* fn) {
    std::unique_ptr<RE::BSScript::NativeFunction> owned(fn);
    if (!fn)
        return;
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
            return;
        }
    }
    std::erase_if(functions_, [&](auto& f) { return Key(f->scriptName, f->functionName) == key; });
    functions_.push_back(std::move(owned));
}

const RE::BSScript::NativeFunction* VirtualMachine::Find(std::string_view script,
                                                         std::string_view function) const {
    auto key = Key(script, function);
    for (auto& f : functions_)
        if (Key(f->scriptName, f->functionName) == key)
            return f.get();
    return nullptr;
}

RE::BSScript::Variable VirtualMachine::Call(std::string_view script, std::string_view function,
                                            const std::vector<RE::BSScript::Variable>& args) {
    auto* fn = const_cast<RE::BSScript::NativeFunction*>(Find(script, function));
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
#ifdef _WIN32
    auto* module = LoadLibraryW(path.wstring().c_str());
    if (!module)
        throw std::runtime_error("cannot load " + path.string() + ": error " +
                                 std::to_string(GetLastError()));
    module_ = module;
    auto find = [&](const char* name) { return reinterpret_cast<void*>(GetProcAddress(module, name)); };
#else
    module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module_)
        throw std::runtime_error("cannot load " + path.string() + ": " + dlerror());
    auto find = [&](const char* name) { return dlsym(module_, name); };
#endif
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

ScriptExtender::ScriptExtender(World& world, SKSE::Edition edition) : world_(world), edition_(edition) {}

bool ScriptExtender::LoadPlugin(const PluginEntryPoints& plugin) {
    if (plugin.version && plugin.version->dataVersion != SKSE::PluginVersionData::kVersion)
        return false;
    if (plugin.query && !plugin.query(this, &info_))
        return false;
    if (!plugin.query && plugin.version)
        info_ = {1, plugin.version->pluginName, plugin.version->pluginVersion};
    return plugin.load && plugin.load(this);
}

const void* ScriptExtender::QueryInterface(std::uint32_t id) const {
    switch (id) {
    case kMessaging:
        return hideMessaging ? nullptr : static_cast<const SKSE::MessagingInterface*>(this);
    case kPapyrus:
        return static_cast<const SKSE::PapyrusInterface*>(this);
    case kTask:
        return static_cast<const SKSE::TaskInterface*>(this);
    default:
        return nullptr;
    }
}

bool ScriptExtender::RegisterListener(const char* sender, EventCallback* callback) const {
    if (refuseListener || !callback)
        return false;
    listeners_.emplace_back(sender ? sender : "", callback);
    return true;
}

RE::BSTEventSource<SKSE::ModCallbackEvent>* ScriptExtender::GetModCallbackEventSource() const {
    return &world_.ModCallbacks();
}

bool ScriptExtender::Register(RegFunction* callback) const {
    if (refusePapyrus || !callback)
        return false;
    papyrusCallbacks_.push_back(callback);
    if (vm_)
        callback(vm_.get());
    return true;
}

void ScriptExtender::AddTask(std::function<void()> task) const {
    world_.QueueTask(std::move(task));
}

void ScriptExtender::SendMessage(std::uint32_t type, void* data, std::uint32_t dataLen) {
    static const char sender[] = "SKSE";
    for (auto& [name, callback] : listeners_) {
        if (name != sender)
            continue;
        Message message{sender, type, dataLen, data};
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
