/*
 * instvars.h --
 *
 *	Instance variables: the variable frames of objects and of the calling
 *	method, and reading, setting and importing instance variables.
 */

#ifndef EKVAR_INSTVARS_H
#define EKVAR_INSTVARS_H

#include <type_traits>

#include <tcl.h>

#include "records.h"
#include "methods.h"

namespace ekvar {

/* Makes an object's instance variables the current Tcl variables. */
/* Whether a frame still shows the private variable table, also a frame of
 * the caller of the running coroutine. */
bool PrivateVarTableInUse(Tcl_Interp *interp, Tcl_HashTable *table);

class ObjectVarFrame {
public:
    ObjectVarFrame(Tcl_Interp *interp, EkvarObject *obj);
    ObjectVarFrame(const ObjectVarFrame &) = delete;
    ObjectVarFrame &operator=(const ObjectVarFrame &) = delete;
    ~ObjectVarFrame();
    /* Variable flags that keep simple names inside the object. */
    int scopeFlags() const { return namespaceOnly_ ? TCL_NAMESPACE_ONLY : 0; }

private:
    Tcl_Interp *interp_;
    EkvarObject *obj_;
    bool namespaceOnly_;
    bool allocatedTable_ = false;
    Tcl_HashTable *shownTable_ = nullptr; /* the private table this frame shows */
    Tcl_CallFrame frame_;
};

/* Switches Tcl's variable frame to the method the user sees as the caller. */
class CallerVarFrame {
public:
    CallerVarFrame(Tcl_Interp *interp, bool when = true);
    CallerVarFrame(const CallerVarFrame &) = delete;
    CallerVarFrame &operator=(const CallerVarFrame &) = delete;
    ~CallerVarFrame() { leave(); }
    void leave();

private:
    Tcl_Interp *interp_;
    Tcl_CallFrame *saved_ = nullptr;
    bool changed_ = false;
};
bool VarExists(Tcl_Interp *interp, EkvarObject *obj, const char *name, const char *index,
               bool traceAware, bool definedOnly);
/* VarExists of a name, neither trace-aware nor defined-only, looked up
 * straight in the object's table when nothing else could answer. */
bool HasInstVar(Tcl_Interp *interp, EkvarObject *obj, Tcl_Obj *name);
Tcl_HashTable *ObjectVarTable(EkvarObject *obj);
Tcl_Var FindClassVar(EkvarObject *obj, const char *name);

bool IsParameterAccessor(Tcl_Command cmd);
EKVAR_METHOD(ExistsMethod);
EKVAR_METHOD(InstvarMethod);
EKVAR_METHOD(SetMethod);
EKVAR_METHOD(UplevelMethod);
EKVAR_METHOD(UpvarMethod);
EKVAR_METHOD(VwaitMethod);
int ParameterAccessor(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept;
EKVAR_METHOD(SetInstVarObjCmd);

/* Whether the word may name a built-in variable method: the test before
 * every call, on a string the word has already, by its length (3 to 7
 * characters) and first letter (e, i or s). */
inline bool MayNameVarBuiltin(Tcl_Obj *word)
{
    constexpr unsigned kFirstLetters = (1u << ('e' & 31)) | (1u << ('i' & 31)) | (1u << ('s' & 31));
    return static_cast<std::make_unsigned_t<decltype(word->length)>>(word->length - 3) <= 4 &&
           word->bytes != nullptr && ((1u << (word->bytes[0] & 31)) & kFirstLetters) != 0;
}

/*
 * Runs the call `obj method ...` (objv[0] the object's name or my, objv[1]
 * the method's name) straight, when the method is set, exists, incr or
 * instvar, the built-in method is what the call
 * would reach and nothing can see the call: no filter or mixin, no
 * invariant, no method of the object or of a class before the built-in
 * one.  Returns false, having done nothing, when the call must take the
 * ordinary dispatch; else *result is its result.
 */
bool CallVarBuiltinStraight(EkvarRuntimeState *rs, Tcl_Interp *interp, EkvarObject *obj, int objc,
                            Tcl_Obj *const objv[], int *result);

/*
 * Runs the call straight when cmd, the method it reached with no filter or
 * mixin order on the object, a parameter accessor (IsParameterAccessor) of
 * the class owner (NULL: of the object), is not a copy with data of its
 * own and no invariant is to be checked.  Returns false,
 * having done nothing, when the call must take the ordinary way.
 */
bool CallAccessorStraight(EkvarRuntimeState *rs, Tcl_Interp *interp, EkvarObject *obj, Tcl_Command cmd,
                          EkvarClass *owner, int objc, Tcl_Obj *const objv[], int *result);

/* Notes Tcl's incr, which the built-in method incr runs. */
void RememberTclIncr(Tcl_Command incr);

} // namespace ekvar

#endif /* EKVAR_INSTVARS_H */
