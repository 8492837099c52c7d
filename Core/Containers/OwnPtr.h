// Sole owner of one heap object: deletes it (destructor with free) when the
// holder dies or is given another object. Move-only. Arrays of owned objects
// are Array<OwnPtr<T>>; an array of raw pointers owns nothing.
#pragma once

template<class T>
class OwnPtr {
public:
    OwnPtr() : object(nullptr) {}
    explicit OwnPtr(T* pointer) : object(pointer) {}
    OwnPtr(OwnPtr&& other) : object(other.object) { other.object = nullptr; }
    OwnPtr(const OwnPtr&) = delete;
    OwnPtr& operator=(const OwnPtr&) = delete;
    ~OwnPtr() { delete object; }

    OwnPtr& operator=(OwnPtr&& other)
    {
        if (this != &other)
            Reset(other.Detach());
        return *this;
    }

    // Takes ownership of pointer and deletes the object held before.
    void Reset(T* pointer = nullptr)
    {
        T* old = object;
        object = pointer;
        delete old;
    }

    // Gives up ownership without deleting.
    T* Detach()
    {
        T* held = object;
        object = nullptr;
        return held;
    }

    T* Get() const { return object; }
    T* operator->() const { return object; }
    T& operator*() const { return *object; }
    explicit operator bool() const { return object != nullptr; }

private:
    T* object;
};
