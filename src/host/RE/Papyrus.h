#pragma once
// The script virtual machine and the binding of native functions.

#include "RE/Events.h"

#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <variant>

namespace RE {

struct StaticFunctionTag {};

namespace BSScript {

enum class TypeCode { None, Bool, Int, ObjectReference, ActorArray };

const char* TypeName(TypeCode type);

// A value crossing into or out of a script; a null reference is None.
struct Variable {
    std::variant<std::monostate, bool, std::uint32_t, TESObjectREFR*, std::vector<Actor*>> value;
};

template <class T> struct TypeOf;
template <> struct TypeOf<void> {
    static constexpr TypeCode code = TypeCode::None;
};
template <> struct TypeOf<bool> {
    static constexpr TypeCode code = TypeCode::Bool;
    static bool Unpack(const Variable& v) { return std::get<bool>(v.value); }
};
template <> struct TypeOf<std::uint32_t> {
    static constexpr TypeCode code = TypeCode::Int;
    static std::uint32_t Unpack(const Variable& v) { return std::get<std::uint32_t>(v.value); }
};
template <> struct TypeOf<TESObjectREFR*> {
    static constexpr TypeCode code = TypeCode::ObjectReference;
    static TESObjectREFR* Unpack(const Variable& v) {
        if (std::holds_alternative<std::monostate>(v.value))
            return nullptr;
        return std::get<TESObjectREFR*>(v.value);
    }
};
template <> struct TypeOf<std::vector<Actor*>> {
    static constexpr TypeCode code = TypeCode::ActorArray;
    static std::vector<Actor*> Unpack(const Variable& v) { return std::get<std::vector<Actor*>>(v.value); }
};

// A function the machine can call; the machine owns it once it is bound.
class IFunction {
public:
    IFunction(std::string fn, std::string script, std::vector<TypeCode> params, TypeCode result)
        : functionName(std::move(fn)), scriptName(std::move(script)), paramTypes(std::move(params)),
          returnType(result) {}
    virtual ~IFunction() = default;
    // Throws std::invalid_argument when the arguments do not match the parameters.
    virtual Variable Call(const std::vector<Variable>& args) = 0;

    std::string functionName;
    std::string scriptName;
    std::vector<TypeCode> paramTypes;
    TypeCode returnType;
    bool isStatic = true;
    bool isLatent = false;
    bool callableFromTasklets = false;
};

template <class F> class NativeFunction;

// A global native: its first argument is the static tag, the rest are marshalled.
template <class R, class... Args>
class NativeFunction<R (*)(StaticFunctionTag*, Args...)> : public IFunction {
public:
    using Fn = R (*)(StaticFunctionTag*, Args...);
    NativeFunction(std::string_view fn, std::string_view script, Fn callback)
        : IFunction(std::string(fn), std::string(script), {TypeOf<std::decay_t<Args>>::code...},
                    TypeOf<R>::code),
          callback_(callback) {}

    Variable Call(const std::vector<Variable>& args) override {
        if (args.size() != sizeof...(Args))
            throw std::invalid_argument("wrong number of arguments for " + functionName);
        return Invoke(args, std::index_sequence_for<Args...>{});
    }

private:
    template <std::size_t... I>
    Variable Invoke(const std::vector<Variable>& args, std::index_sequence<I...>) {
        try {
            if constexpr (std::is_void_v<R>) {
                callback_(nullptr, TypeOf<std::decay_t<Args>>::Unpack(args[I])...);
                return {};
            } else {
                return {callback_(nullptr, TypeOf<std::decay_t<Args>>::Unpack(args[I])...)};
            }
        } catch (const std::bad_variant_access&) {
            throw std::invalid_argument("wrong argument type for " + functionName);
        }
    }
    Fn callback_;
};

class IVirtualMachine {
public:
    virtual ~IVirtualMachine() = default;
    // The machine takes the function over.
    virtual bool BindNativeMethod(IFunction* fn) = 0;

    // Binds a native of a script: static, not latent.
    template <class F>
    void RegisterFunction(std::string_view fnName, std::string_view className, F callback,
                          bool callableFromTasklets = false) {
        auto* fn = new NativeFunction<F>(fnName, className, callback);
        fn->callableFromTasklets = callableFromTasklets;
        BindNativeMethod(fn);
    }
};

} // namespace BSScript
} // namespace RE
