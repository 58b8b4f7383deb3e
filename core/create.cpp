/*
 * create.cpp --
 *
 *	The creation protocol: `create` (allocating a new object or re-creating
 *	an existing one in place), `alloc`, `new` with its generated names,
 *	`recreate`, and the initialisation that every creation runs as method
 *	calls: defaults from the parameter class, `configure`, then `init`.
 */

#include <algorithm>

#include "create.h"
#include "callstack.h"
#include "construct.h"
#include "dispatch.h"
#include "errors.h"
#include "hierarchy.h"
#include "state.h"
#include "methods.h"
#include "objref.h"
#include "pool.h"
#include "values.h"
#include "records.h"
#include "tclinternals.h"

namespace ekvar {

/* Defined below; only this file uses them. */
static const char *IncrementNameCounter(NameCounter *counter);
static int InitializeObject(Tcl_Interp *interp, EkvarObject *obj, int objc, Tcl_Obj *const objv[]);

/* ---- the name counter of `new` ---- */

namespace {
constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr int kDigitCount = 62;
constexpr int kCounterGrowth = 8;

/* Position plus one of each digit character; 0 for every other byte. */
unsigned char digitPositions[256];
} // namespace

void InitNameCounter(NameCounter *counter)
{
    std::memset(digitPositions, 0, sizeof digitPositions);
    for (int i = 0; i < kDigitCount; i++) {
        digitPositions[static_cast<unsigned char>(kDigits[i])] = static_cast<unsigned char>(i + 1);
    }
    counter->size = kCounterGrowth;
    counter->buffer = static_cast<char *>(Alloc(counter->size));
    counter->length = 1;
    counter->firstDigit = counter->buffer + counter->size - 2;
}

void FreeNameCounter(NameCounter *counter)
{
    Free(counter->buffer);
    counter->buffer = nullptr;
}

const char *IncrementNameCounter(NameCounter *counter)
{
    char *p = counter->buffer + counter->size - 2;
    for (;;) {
        int position = digitPositions[static_cast<unsigned char>(*p)];
        if (position < kDigitCount) {
            *p = kDigits[position];
            break;
        }
        *p = '0';
        if (p == counter->buffer) {
            /* Grow to the left: the digits stay right-aligned. */
            char *bigger = static_cast<char *>(Alloc(counter->size + kCounterGrowth));
            std::memcpy(bigger + kCounterGrowth, counter->buffer, counter->size);
            counter->firstDigit = bigger + kCounterGrowth + (counter->firstDigit - counter->buffer);
            Free(counter->buffer);
            counter->buffer = bigger;
            counter->size += kCounterGrowth;
            p = bigger + kCounterGrowth;
        }
        p--;
    }
    if (p < counter->firstDigit) {
        counter->firstDigit = p;
        counter->length = static_cast<int>(counter->buffer + counter->size - 1 - p);
    }
    return counter->firstDigit;
}

/* ---- initialisation ---- */

int CallParameterClass(EkvarObject *obj, Tcl_Interp *interp, Tcl_Obj *method, Tcl_Obj *arg, int objc,
                       Tcl_Obj *const objv[], int flags)
{
    Tcl_Obj *name = GlobalName(interp, NAME_PARAM_CL);
    if (obj->cls != nullptr && obj->cls->classExtras != nullptr && obj->cls->classExtras->parameterClass != nullptr) {
        name = obj->cls->classExtras->parameterClass;
    }
    ObjRef held(name);
    EkvarClass *pc = nullptr;
    if (LookupClass(interp, held, &pc, true) != 0) {
        return EkvarVarErrMsg(interp, "create: can't find parameter class", nullptr);
    }
    return EkvarCallMethodWithArgs(pc, interp, method, arg, objc + 1, objv, flags);
}

namespace {
int DestroyedDuringCreation(Tcl_Interp *interp, Tcl_Obj *name)
{
    return EkvarVarErrMsg(interp, "object ", Tcl_GetString(name), " was destroyed during its creation", nullptr);
}

/* The words of a creation call before the constructor's arguments, such as
 * "::C create o" or "::C new -childof ::p". */
struct CreationWords {
    static constexpr int kMax = 4;
    Tcl_Obj *words[kMax];
    int count = 0;
};

/* A call of `new` whose `create` runs now, known by the name it made. */
struct NewCall {
    Tcl_Interp *interp;
    Tcl_Obj *name;
    CreationWords caller;
    NewCall *outer;
};
thread_local NewCall *runningNew EKVAR_INITIAL_EXEC = nullptr;

/* The creation call as its caller wrote it: it stands for the constructor's
 * name in its argument-count message, which so says whose init it is. */
CreationWords CallerOfConstructor(Tcl_Interp *interp, EkvarObject *obj, Tcl_Obj *given)
{
    for (NewCall *call = runningNew; call != nullptr; call = call->outer) {
        if (call->interp == interp && call->name == given) {
            return call->caller;
        }
    }
    return {{obj->cls->nameObj, GlobalName(interp, NAME_CREATE), given}, 3};
}

int CallConstructor(Tcl_Interp *interp, EkvarObject *obj, Tcl_Obj *given, int objc, Tcl_Obj *const args[])
{
    CreationWords caller = CallerOfConstructor(interp, obj, given);
    std::for_each(caller.words, caller.words + caller.count, [](Tcl_Obj *word) { Tcl_IncrRefCount(word); });
    bool rewritten = tcl::BeginArgumentRewrite(interp, caller.count, 1, caller.words);
    int result = InvokeMethodByName(obj, interp, GlobalName(interp, NAME_INIT), objc, args, 0);
    tcl::EndArgumentRewrite(interp, rewritten);
    std::for_each(caller.words, caller.words + caller.count, [](Tcl_Obj *word) { Tcl_DecrRefCount(word); });
    return result;
}

/*
 * An object made by `new` whose creation failed goes again: its name was
 * never handed out.  Its destruction's own outcome is dropped, the
 * creation's error stays.
 */
void DestroyFailedNewObject(Tcl_Interp *interp, Tcl_Obj *name)
{
    EkvarObject *obj = FindObjectByName(interp, Tcl_GetString(name));
    if (obj == nullptr || !IsAlive(obj) || (obj->flags & OBJ_DESTROY_STARTED)) {
        return;
    }
    Tcl_InterpState failure = Tcl_SaveInterpState(interp, TCL_ERROR);
    RecordRef hold(obj);
    InvokeMethodByName(obj, interp, GlobalName(interp, NAME_DESTROY), 2, nullptr, 0);
    Tcl_RestoreInterpState(interp, failure);
}
} // namespace

int InitializeObject(Tcl_Interp *interp, EkvarObject *obj, int objc, Tcl_Obj *const objv[])
{
    if (obj->nameObj == nullptr) {
        return DestroyedReceiver(interp, GlobalName(interp, NAME_SEARCH_DEFAULTS));
    }
    SavedResult remembered(interp);
    RecordRef hold(obj); /* defaults, options and init may destroy it */
    ObjRef name(obj->nameObj);
    if (!(obj->flags & OBJ_INIT_DONE)) {
        if (CallParameterClass(obj, interp, GlobalName(interp, NAME_SEARCH_DEFAULTS), name, 0, nullptr, 0) != TCL_OK) {
            return TCL_ERROR;
        }
        if (!IsAlive(obj)) {
            return DestroyedDuringCreation(interp, name);
        }
    }
    obj->flags &= ~OBJ_INIT_DONE;
    if (InvokeMethodByName(obj, interp, GlobalName(interp, NAME_CONFIGURE), objc, objv + 2, 0) != TCL_OK) {
        return TCL_ERROR;
    }
    if (!IsAlive(obj)) {
        return DestroyedDuringCreation(interp, name);
    }
    if (obj->flags & OBJ_INIT_DONE) {
        remembered.restore();
        return TCL_OK;
    }
    int count = objc - 2;
    int before;
    if (Tcl_GetIntFromObj(nullptr, Tcl_GetObjResult(interp), &before) == TCL_OK && before + 2 < objc) {
        count = before;
    }
    Tcl_Obj *init = GlobalName(interp, NAME_INIT);
    int result = TCL_OK;
    if (DispatchWouldDoNothing(interp, obj, init)) {
        State(interp)->destroyedDuringCall = 0; /* as after any method call */
    } else {
        result = CallConstructor(interp, obj, objv[1], count + 2, objv + 2);
    }
    obj->flags |= OBJ_INIT_DONE;
    if (result == TCL_OK) {
        remembered.restore();
    }
    return result;
}

/* ---- methods of classes ---- */


int CreateMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    EkvarClass *cl = ClassReceiver(cd, interp, objv[0]);
    if (cl == nullptr) {
        return TCL_ERROR;
    }
    if (objc < 2) {
        return EkvarObjErrArgCnt(interp, cl->nameObj, "create <obj> ?args?");
    }
    RecordRef holdClass(cl);
    ObjVector words(objc);
    for (int i = 0; i < objc; i++) {
        words[i] = objv[i];
    }
    ObjRef qualified(QualifyName(interp, objv[1]));
    words[1] = qualified;

    EkvarObject *old = FindObjectByName(interp, Tcl_GetString(qualified));
    if (old != nullptr && old->nameObj != nullptr &&
        (!ClassIsMetaclass(interp, cl) || (old->cls != nullptr && ClassIsMetaclass(interp, old->cls)))) {
        ObjRef oldName(old->nameObj);
        int result = InvokeMethodByName(cl, interp, GlobalName(interp, NAME_RECREATE), objc + 1, words.data() + 1, 0);
        if (result == TCL_OK) {
            Tcl_SetObjResult(interp, oldName);
        }
        return result;
    }
    if (!IsLegalObjectName(Tcl_GetString(objv[1]), 0)) {
        return EkvarVarErrMsg(interp, "Cannot create object -- illegal name '", Tcl_GetString(objv[1]), "'", nullptr);
    }
    if (InvokeMethodByName(cl, interp, GlobalName(interp, NAME_ALLOC), objc + 1, words.data() + 1, 0) != TCL_OK) {
        return TCL_ERROR;
    }
    ObjRef allocated(Tcl_GetObjResult(interp));
    EkvarObject *obj = nullptr;
    if (ObjectFromValue(interp, allocated, &obj) != TCL_OK || obj->nameObj == nullptr) {
        return EkvarErrMsg(interp, "couldn't find result of alloc", TCL_STATIC);
    }
    if (obj->cls != cl) { /* an alloc of another class made it */
        RemoveInstance(obj, obj->cls);
        AddInstance(obj, cl);
    }
    return InitializeObject(interp, obj, objc, objv);
}

int AllocMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    EkvarClass *cl = ClassReceiver(cd, interp, objv[0]);
    if (cl == nullptr) {
        return TCL_ERROR;
    }
    if (objc < 2) {
        return EkvarObjErrArgCnt(interp, cl->nameObj, "alloc <obj/cl> ?args?");
    }
    ObjRef name(QualifyName(interp, objv[1]));
    const char *text = Tcl_GetString(name);
    EkvarObject *obj;
    if (ClassIsMetaclass(interp, cl)) {
        obj = CreateClassRecord(interp, text, cl);
    } else {
        obj = CreateObjectRecord(interp, text, cl);
    }
    if (obj == nullptr) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, obj->nameObj);
    return TCL_OK;
}

int RecreateMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    EkvarClass *cl = ClassReceiver(cd, interp, objv[0]);
    if (cl == nullptr) {
        return TCL_ERROR;
    }
    if (objc < 2) {
        return EkvarObjErrArgCnt(interp, cl->nameObj, "recreate <obj> ?args?");
    }
    EkvarObject *obj = nullptr;
    if (ObjectFromValue(interp, objv[1], &obj) != TCL_OK || obj->nameObj == nullptr || obj->interp == nullptr) {
        return EkvarVarErrMsg(interp, "can't recreate not existing obj ", Tcl_GetString(objv[1]), nullptr);
    }
    EkvarRuntimeState *rs = State(interp);
    if (IsRootClass(rs, obj)) {
        return RefuseRootClass(interp, "recreate", obj);
    }
    ObjRef holdArg(objv[1]);
    RecordRef holdName(obj);
    obj->flags |= OBJ_RECREATING;
    if (ObjectHasDestroyedMarks(rs, obj)) {
        ClearDestroyedMarks(interp, obj);
    }
    if (ChangeClass(interp, obj, cl) != TCL_OK) {
        return TCL_ERROR;
    }
    if (InvokeMethodByName(obj, interp, GlobalName(rs, NAME_CLEANUP), 2, nullptr, 0) != TCL_OK) {
        return TCL_ERROR;
    }
    if (!IsAlive(obj)) {
        return EkvarVarErrMsg(interp, "can't recreate ", Tcl_GetString(objv[1]), ": it was destroyed during its cleanup",
                              nullptr);
    }
    int result = InitializeObject(interp, obj, objc, objv);
    if (result == TCL_OK) {
        Tcl_SetObjResult(interp, objv[1]);
    }
    return result;
}

int NewMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    EkvarClass *cl = ClassReceiver(cd, interp, objv[0]);
    if (cl == nullptr) {
        return TCL_ERROR;
    }
    Tcl_DString name;
    Tcl_DStringInit(&name);
    int first = 1;
    if (objc > 2 && std::strcmp(Tcl_GetString(objv[1]), "-childof") == 0) {
        EkvarObject *parent = nullptr;
        if (ObjectFromValue(interp, objv[2], &parent) != TCL_OK || parent->nameObj == nullptr) {
            return EkvarErrMsg(interp, "not a valid object specified as child", TCL_STATIC);
        }
        Tcl_DStringAppend(&name, ObjectName(parent), -1);
        Tcl_DStringAppend(&name, "::__#", 5);
        first = 3;
    } else {
        Tcl_DStringAppend(&name, "::ekvar::__#", 12);
    }
    EkvarRuntimeState *rs = State(interp);
    int prefix = Tcl_DStringLength(&name);
    do {
        Tcl_DStringSetLength(&name, prefix);
        Tcl_DStringAppend(&name, IncrementNameCounter(&rs->newNameCounter), -1);
    } while (tcl::FindCommandByFullName(interp, Tcl_DStringValue(&name)) != nullptr);

    ObjRef nameObj(Tcl_NewStringObj(Tcl_DStringValue(&name), Tcl_DStringLength(&name)));
    Tcl_DStringFree(&name);
    int count = 3 + objc - first;
    ObjVector words(count);
    words[0] = objv[0];
    words[1] = GlobalName(rs, NAME_CREATE);
    words[2] = nameObj;
    for (int i = first; i < objc; i++) {
        words[3 + i - first] = objv[i];
    }
    RecordRef holdClass(cl);
    NewCall call{interp, nameObj, {{cl->nameObj}, 1}, runningNew};
    std::copy(objv, objv + first, call.caller.words + 1);
    call.caller.count = 1 + first;
    runningNew = &call;
    int result = DispatchMethod(cl, interp, count, words.data(), 0);
    runningNew = call.outer;
    if (result == TCL_ERROR) {
        DestroyFailedNewObject(interp, nameObj);
    }
    return result;
}

} // namespace ekvar

extern "C" {

int EkvarCreateObject(Tcl_Interp *interp, Tcl_Obj *name, EkvarClass *cl)
{
    Tcl_IncrRefCount(name);
    int result = EkvarCallMethodWithArgs(cl, interp, ekvar::GlobalName(interp, NAME_CREATE), name, 1, nullptr, 0);
    Tcl_DecrRefCount(name);
    return result;
}

int EkvarCreateClass(Tcl_Interp *interp, Tcl_Obj *name, EkvarClass *cl) __attribute__((alias("EkvarCreateObject")));

} // extern "C"
