// Delegate<R(Args...)>: the system's one bound-callable value. Jobs, log
// callbacks, main-thread queues, GUI actions and element callbacks all carry
// delegates; they are copied, stored in arrays and queues, and invoked.
//
// Three states:
//   default     nothing bound: invoking calls the signature's default target,
//               which does nothing and returns false or zero
//               (object = the delegate itself, closure = null)
//   object      an object and one of its methods, or a function that takes
//               the object first; allocates nothing (closure = the delegate
//               itself: it owns nothing)
//   closure     a lambda's captures or a plain function pointer in a pooled,
//               reference-counted closure (LambdaWrapper from a "LambdaWrapper"
//               pool per lambda type, 64 per block; FuncWrapper from a
//               "FuncWrapper" pool per signature, 16 per block). Copies share
//               the closure; the last copy to go returns it to its pool.
// A delegate value is not synchronised, but closure counts are atomic, so
// copies may live and die on different threads.
//
// A delegate refers to its own address in the default and object states, so
// it must never be moved by a byte copy: arrays use the ArrayElementTraits
// row below. Closures are freed into pools that static destructors destroy:
// a delegate that outlives them (a static holding a lambda at exit) must
// release its closure first.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/Pool.h"
#include "Core/Containers/RefCounted.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

// The captures of one lambda type behind the reference counts.
template<class Lambda>
class LambdaWrapper final : public RefCounted {
public:
    template<class L>
    explicit LambdaWrapper(L&& captures) : lambda(std::forward<L>(captures))
    {
    }

    // One pool per lambda type, made on first use (thread-safe).
    static Pool& GetPool()
    {
        static Pool pool("LambdaWrapper", sizeof(LambdaWrapper), 64,
                         alignof(LambdaWrapper) > 8 ? alignof(LambdaWrapper) : 8, 0);
        return pool;
    }
    // Never null: a pool block the heap refuses is fatal.
    static void* operator new(size_t size) { return PoolNew(GetPool(), size); }
    static void operator delete(void* item) { Pool::FreeAny(item); }
    Deallocator GetDeallocator() const override { return &PoolDeallocate; }

    Lambda lambda;
};

template<class Signature>
class FuncWrapper;

// One plain function pointer behind the reference counts (24 bytes).
template<class R, class... Args>
class FuncWrapper<R(Args...)> final : public RefCounted {
public:
    using Function = R (*)(Args...);

    explicit FuncWrapper(Function f) : function(f) {}

    static Pool& GetPool()
    {
        static Pool pool("FuncWrapper", sizeof(FuncWrapper), 16, 8, 0);
        return pool;
    }
    static void* operator new(size_t size) { return PoolNew(GetPool(), size); }
    static void operator delete(void* item) { Pool::FreeAny(item); }
    Deallocator GetDeallocator() const override { return &PoolDeallocate; }

    Function function;
};

template<class Signature>
class Delegate;

template<class R, class... Args>
class Delegate<R(Args...)> {
public:
    // What Invoke calls: a thunk that finds the callee from the delegate.
    using Invoker = R (*)(const Delegate& self, Args&&... args);

    // `code` is the thunk; `words` hold the bound member-function pointer
    // (code address or virtual slot, then the this-adjustment) or the plain
    // function, and are zero in the default and closure states.
    struct Target {
        Invoker code;
        uintptr_t words[2];
    };

    constexpr Delegate() : target{DefaultTarget(), {0, 0}}, object(this), closure(nullptr) {}
    Delegate(const Delegate& other) : Delegate() { Assign(other); }
    Delegate& operator=(const Delegate& other)
    {
        Assign(other);
        return *this;
    }
    ~Delegate() { ReleaseClosure(); }

    // Binds a function that receives the object first; a null object gives
    // the default state.
    template<class T>
    void Bind(T* bound, R (*function)(T*, Args...))
    {
        ReleaseClosure();
        if (!bound || !function) {
            SetDefault();
            return;
        }
        SetTarget(&CallFunction<T>, function);
        object = const_cast<void*>(static_cast<const void*>(bound));
        closure = this;
    }

    // Binds an object and one of its methods (virtual ones included); a null
    // object gives the default state.
    template<class C, class Method>
    void BindMethod(C* bound, Method method)
    {
        static_assert(std::is_member_function_pointer_v<Method>, "BindMethod takes a method");
        ReleaseClosure();
        if (!bound || !method) {
            SetDefault();
            return;
        }
        SetTarget(&CallMethod<C, Method>, method);
        object = const_cast<void*>(static_cast<const void*>(bound));
        closure = this;
    }

    // A delegate holding a pooled copy of the lambda's captures.
    template<class Lambda>
    static Delegate FromLambda(Lambda&& lambda)
    {
        using L = std::decay_t<Lambda>;
        Delegate bound;
        bound.BindClosure(new LambdaWrapper<L>(std::forward<Lambda>(lambda)), &CallLambda<L>);
        return bound;
    }

    // A delegate holding the function in a pooled FuncWrapper; a null
    // function gives the default state.
    static Delegate FromFunctionPointer(R (*function)(Args...))
    {
        Delegate bound;
        if (function)
            bound.BindClosure(new FuncWrapper<R(Args...)>(function), &CallFunctionPointer);
        return bound;
    }

    // Copies other, sharing its closure. The other delegate's closure is
    // referenced before this one's is released: other may live inside the
    // closure being released (a lambda that captured it).
    void Assign(const Delegate& other)
    {
        if (&other == this)
            return;
        RefCounted* old = HeldClosure();
        void* shared = other.closure;
        if (shared == &other)
            shared = this;
        else if (shared)
            static_cast<RefCounted*>(shared)->AddRef();
        target = other.target;
        object = other.object == &other ? this : other.object;
        closure = shared;
        if (old)
            old->Release();
    }

    // Drops the closure's reference, if this delegate holds one, and returns
    // to the default state so nothing can call into the released closure.
    // An object-bound delegate is left as it is.
    void ReleaseClosure()
    {
        RefCounted* held = HeldClosure();
        if (!held)
            return;
        SetDefault();
        held->Release();
    }

    // Back to the default state from any state.
    void Reset()
    {
        ReleaseClosure();
        SetDefault();
    }

    R Invoke(Args... args) const { return target.code(*this, static_cast<Args&&>(args)...); }
    R operator()(Args... args) const { return target.code(*this, static_cast<Args&&>(args)...); }

    bool IsBound() const { return closure != nullptr; }

    // Same code, same bound method or function, same object; the closure is
    // not compared, and every default delegate equals every other.
    bool operator==(const Delegate& other) const
    {
        return target.code == other.target.code && target.words[0] == other.target.words[0] &&
               target.words[1] == other.target.words[1] && ComparedObject() == other.ComparedObject();
    }
    bool operator!=(const Delegate& other) const { return !(*this == other); }

    Target target;
    void* object;
    void* closure;  // null, this delegate's own address, or a RefCounted closure

private:
    // Default targets of the signature.
    static R DoNothing(const Delegate&, Args&&...) {}
    static R ReturnFalse(const Delegate&, Args&&...) { return false; }
    static R ReturnZeroVector(const Delegate&, Args&&...) { return R{}; }

    static constexpr Invoker DefaultTarget()
    {
        if constexpr (std::is_void_v<R>)
            return &DoNothing;
        else if constexpr (std::is_same_v<R, bool>)
            return &ReturnFalse;
        else
            return &ReturnZeroVector;
    }

    template<class T>
    static R CallFunction(const Delegate& self, Args&&... args)
    {
        R (*function)(T*, Args...);
        std::memcpy(&function, self.target.words, sizeof function);
        return function(static_cast<T*>(self.object), static_cast<Args&&>(args)...);
    }

    template<class C, class Method>
    static R CallMethod(const Delegate& self, Args&&... args)
    {
        Method method;
        std::memcpy(&method, self.target.words, sizeof method);
        C* bound = static_cast<C*>(self.object);
        if constexpr (std::is_void_v<R>)
            (bound->*method)(static_cast<Args&&>(args)...);
        else
            return (bound->*method)(static_cast<Args&&>(args)...);
    }

    template<class L>
    static R CallLambda(const Delegate& self, Args&&... args)
    {
        auto* wrapper = static_cast<LambdaWrapper<L>*>(static_cast<RefCounted*>(self.object));
        if constexpr (std::is_void_v<R>)
            wrapper->lambda(static_cast<Args&&>(args)...);
        else
            return wrapper->lambda(static_cast<Args&&>(args)...);
    }

    static R CallFunctionPointer(const Delegate& self, Args&&... args)
    {
        auto* wrapper = static_cast<FuncWrapper<R(Args...)>*>(static_cast<RefCounted*>(self.object));
        return wrapper->function(static_cast<Args&&>(args)...);
    }

    template<class Callee>
    void SetTarget(Invoker code, const Callee& callee)
    {
        static_assert(sizeof(Callee) <= sizeof(Target::words), "the callee does not fit the delegate");
        target.code = code;
        target.words[0] = 0;
        target.words[1] = 0;
        std::memcpy(target.words, &callee, sizeof callee);
    }

    void SetDefault()
    {
        target = Target{DefaultTarget(), {0, 0}};
        object = this;
        closure = nullptr;
    }

    // Takes over the creator's first reference of a new closure.
    void BindClosure(RefCounted* wrapper, Invoker code)
    {
        wrapper->AddRef();
        ReleaseClosure();
        target = Target{code, {0, 0}};
        object = static_cast<void*>(wrapper);
        closure = static_cast<void*>(wrapper);
    }

    RefCounted* HeldClosure() const
    {
        return closure && closure != this ? static_cast<RefCounted*>(closure) : nullptr;
    }

    const void* ComparedObject() const { return object == this ? nullptr : object; }
};

// Array slots: a delegate moves by copying (which shares the closure and
// re-points self references at the new slot) and then releasing the old one.
template<class R, class... Args>
struct ArrayElementTraits<Delegate<R(Args...)>> {
    using T = Delegate<R(Args...)>;
    static constexpr bool kPlain = false;

    static void ConstructEmpty(T* slot) { new (slot) T; }
    static void Relocate(T* from, T* to)
    {
        new (to) T(*from);
        from->~T();
    }
    static void Destroy(T* element) { element->~T(); }
};
