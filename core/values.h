/*
 * values.h --
 *
 *	Holders of Tcl values and interpreter state for the length of a scope:
 *	a value reference, a kept result or interpreter state, an argument
 *	vector.  Also the string of a value, read without a call when the
 *	value has one already.
 */

#ifndef EKVAR_VALUES_H
#define EKVAR_VALUES_H

#include <tcl.h>

#include "pool.h"

namespace ekvar {

/* The string of a value, without a call when it has one already (as a
 * method's or filter's name that was used before does). */
inline const char *StringOf(Tcl_Obj *value) { return value->bytes != nullptr ? value->bytes : Tcl_GetString(value); }
inline const char *StringOf(Tcl_Obj *value, Tcl_Size *length)
{
    if (value->bytes != nullptr) {
        *length = value->length;
        return value->bytes;
    }
    return Tcl_GetStringFromObj(value, length);
}

/* Holds one reference on a Tcl value for its lifetime. */
class ObjRef {
public:
    ObjRef() = default;
    explicit ObjRef(Tcl_Obj *obj) : obj_(obj) { if (obj_) Tcl_IncrRefCount(obj_); }
    ObjRef(const ObjRef &other) : ObjRef(other.obj_) {}
    ObjRef(ObjRef &&other) noexcept : obj_(other.obj_) { other.obj_ = nullptr; }
    ObjRef &operator=(const ObjRef &other)
    {
        reset(other.obj_);
        return *this;
    }
    ~ObjRef() { if (obj_) Tcl_DecrRefCount(obj_); }
    void reset(Tcl_Obj *obj)
    {
        if (obj) Tcl_IncrRefCount(obj);
        if (obj_) Tcl_DecrRefCount(obj_);
        obj_ = obj;
    }
    Tcl_Obj *get() const { return obj_; }
    operator Tcl_Obj *() const { return obj_; }

private:
    Tcl_Obj *obj_ = nullptr;
};

/* Keeps the interpreter result aside and puts it back on restore(). */
class SavedResult {
public:
    explicit SavedResult(Tcl_Interp *interp) : interp_(interp), result_(Tcl_GetObjResult(interp)) {}
    void restore() { Tcl_SetObjResult(interp_, result_); }
    Tcl_Obj *value() const { return result_; }

private:
    Tcl_Interp *interp_;
    ObjRef result_;
};

/* Keeps the whole interpreter state (result, error code and information)
 * and puts it back when it goes: for callbacks Tcl runs in the middle of
 * other work, such as command deletion, which must not leave a result. */
class KeptInterpState {
public:
    explicit KeptInterpState(Tcl_Interp *interp) : interp_(interp), state_(Tcl_SaveInterpState(interp, TCL_OK)) {}
    KeptInterpState(const KeptInterpState &) = delete;
    KeptInterpState &operator=(const KeptInterpState &) = delete;
    ~KeptInterpState() { Tcl_RestoreInterpState(interp_, state_); }

private:
    Tcl_Interp *interp_;
    Tcl_InterpState state_;
};

/* Argument vector on the stack for small counts, from Tcl's allocator (which
 * panics instead of throwing) for large ones. */
class ObjVector {
public:
    explicit ObjVector(int n) noexcept
        : data_(n <= kInline ? inline_ : static_cast<Tcl_Obj **>(Alloc(sizeof(Tcl_Obj *) * n))) {}
    ObjVector(const ObjVector &) = delete;
    ObjVector &operator=(const ObjVector &) = delete;
    ~ObjVector() { if (data_ != inline_) Free(data_); }
    Tcl_Obj **data() { return data_; }
    Tcl_Obj *&operator[](int i) { return data_[i]; }

private:
    static constexpr int kInline = 16;
    Tcl_Obj *inline_[kInline];
    Tcl_Obj **data_;
};

} // namespace ekvar

#endif /* EKVAR_VALUES_H */
