/*
 * create.cpp --
 *
 *	The creation protocol: `create` (allocating a new object or re-creating
 *	an existing one in place), `alloc`, `new` with its generated names,
 *	`recreate`, and the initialisation that every creation runs as method
 *	calls: defaults from the parameter class, `configure`, then `init`.
 */

#include <algorithm>
#include <cstring>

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

/* ---- the name counter of `new` ---- */

namespace {
// The order of the characters fixes the counting sequence: A follows 9 and a follows Z.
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
        // Storing i + 1 makes the entry the index of the next digit: A has index 10, so its entry
        // is 11, and kDigits[11] is B.
        digitPositions[static_cast<unsigned char>(kDigits[i])] = static_cast<unsigned char>(i + 1);
    }
    counter->size = kCounterGrowth;
    counter->buffer = static_cast<char *>(Alloc(counter->size));
    counter->length = 1;
    // The rightmost digit sits in the last byte but one, index 6 of 8, and the number grows
    // leftward from there.
    counter->firstDigit = counter->buffer + counter->size - 2;
}

void FreeNameCounter(NameCounter *counter)
{
    Free(counter->buffer);
    counter->buffer = nullptr;
}

// Advances the counter in place, from the rightmost digit leftward, and returns a pointer into its
// buffer. The text holds only until the next increment, which rewrites digits and may free the
// buffer, so a caller has to copy it first, as NewMethod does.
const char *IncrementNameCounter(NameCounter *counter)
{
    char *p = counter->buffer + counter->size - 2;
    for (;;) {
        int position = digitPositions[static_cast<unsigned char>(*p)];
        // A z has entry 62 and fails this test, so it becomes 0 and carries to the left: Az turns
        // into B0. A byte that is no digit has entry 0 and becomes the digit 0.
        if (position < kDigitCount) {
            *p = kDigits[position];
            break;
        }
        *p = '0';
        if (p == counter->buffer) {
            /* Grow to the left: the digits stay right-aligned. */
            char *bigger = static_cast<char *>(Alloc(counter->size + kCounterGrowth));
            std::memcpy(bigger + kCounterGrowth, counter->buffer, counter->size);
            // firstDigit points into the old buffer, so its offset has to be carried over before
            // that buffer is freed.
            counter->firstDigit = bigger + kCounterGrowth + (counter->firstDigit - counter->buffer);
            Free(counter->buffer);
            counter->buffer = bigger;
            counter->size += kCounterGrowth;
            // The same digit's place in the new buffer; the decrement below then steps into the
            // added bytes.
            p = bigger + kCounterGrowth;
        }
        p--;
    }
    if (p < counter->firstDigit) {
        counter->firstDigit = p;
        // The last byte is not counted: with size 8 and p at index 5, the length is 8 - 1 - 5 = 2.
        counter->length = static_cast<int>(counter->buffer + counter->size - 1 - p);
    }
    return counter->firstDigit;
}

namespace {
/* A name that new makes: a prefix and the counter's digits, put together on
 * the stack unless long (the name of a deeply nested parent). */
class GeneratedName {
public:
    GeneratedName(const char *parent, size_t parentLength, const char *separator, size_t separatorLength)
        : prefix_(parentLength + separatorLength)
    {
        Reserve(prefix_ + kDigitRoom);
        std::memcpy(text_, parent, parentLength);
        std::memcpy(text_ + parentLength, separator, separatorLength);
        filled_ = prefix_;
    }
    GeneratedName(const GeneratedName &) = delete;
    GeneratedName &operator=(const GeneratedName &) = delete;
    ~GeneratedName()
    {
        if (text_ != inline_) {
            Free(text_);
        }
    }
    /* The prefix with the counter's next value. */
    const char *Next(NameCounter *counter)
    {
        const char *digits = IncrementNameCounter(counter);
        size_t digitCount = static_cast<size_t>(counter->length);
        Reserve(prefix_ + digitCount + 1);
        std::memcpy(text_ + prefix_, digits, digitCount);
        length_ = prefix_ + digitCount;
        text_[length_] = '\0';
        return text_;
    }
    const char *text() const { return text_; }
    int length() const { return static_cast<int>(length_); }

private:
    static constexpr size_t kDigitRoom = 16;
    /* Room for `size` bytes, keeping the prefix once it is there. */
    void Reserve(size_t size)
    {
        if (size <= capacity_) {
            return;
        }
        char *bigger = static_cast<char *>(Alloc(size));
        std::memcpy(bigger, text_, filled_);
        if (text_ != inline_) {
            Free(text_);
        }
        text_ = bigger;
        capacity_ = size;
    }
    char inline_[64];
    char *text_ = inline_;
    size_t capacity_ = sizeof inline_;
    size_t prefix_;
    size_t filled_ = 0; /* bytes of the prefix written */
    size_t length_ = 0;
};
} // namespace

/* ---- initialisation ---- */

namespace {
/* The parameter class of the object's class, which gives the defaults. */
EkvarClass *ParameterClassOf(Tcl_Interp *interp, EkvarObject *obj)
{
    Tcl_Obj *name = GlobalName(interp, NAME_PARAM_CL);
    if (obj->cls != nullptr && obj->cls->classExtras != nullptr && obj->cls->classExtras->parameterClass != nullptr) {
        name = obj->cls->classExtras->parameterClass;
    }
    ObjRef held(name);
    EkvarClass *pc = nullptr;
    if (LookupClass(interp, held, &pc, true) != 0) {
        EkvarVarErrMsg(interp, "create: can't find parameter class", nullptr);
        return nullptr;
    }
    return pc;
}

} // namespace

int CallParameterClass(EkvarObject *obj, Tcl_Interp *interp, Tcl_Obj *method, Tcl_Obj *arg, int objc,
                       Tcl_Obj *const objv[], int flags)
{
    EkvarClass *pc = ParameterClassOf(interp, obj);
    if (pc == nullptr) {
        return TCL_ERROR;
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

/* A call of `new` whose `create` runs now, known by the name it made (held).
 * The calls form a list, from the latest: a coroutine may suspend one while
 * others start and end. */
struct NewCall {
    Tcl_Interp *interp;
    Tcl_Obj *name;
    CreationWords caller;
    NewCall *outer;
    NewCall *nextSpare;
};
thread_local NewCall *runningNew EKVAR_INITIAL_EXEC = nullptr;

void ForgetNewCall(NewCall *call)
{
    for (NewCall **link = &runningNew; *link != nullptr; link = &(*link)->outer) {
        if (*link == call) {
            *link = call->outer;
            break;
        }
    }
}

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

/* After the create of a new.  data: the call. */
int AfterNewNR(ClientData data[], Tcl_Interp *interp, int result) noexcept
{
    NewCall *call = static_cast<NewCall *>(data[0]);
    ForgetNewCall(call);
    if (result == TCL_ERROR) {
        DestroyFailedNewObject(interp, call->name);
    }
    Tcl_DecrRefCount(call->name);
    SpareRecords<NewCall>::Give(call);
    return result;
}

/* Gives back a record that a step held until the end.  data: the record. */
int ReleaseRecordNR(ClientData data[], Tcl_Interp *, int result) noexcept
{
    ReleaseObjectRecord(static_cast<EkvarObject *>(data[0]));
    return result;
}

/*
 * The initialisation of an object, which runs as method calls inside Tcl's
 * non-recursive engine (so that they can yield): the defaults of the
 * parameter class, configure, then init, each step a callback after the
 * method before it.  The record holds the object, its name and the result
 * from before, which a successful initialisation leaves.
 */
struct Initialization {
    EkvarObject *obj;
    Tcl_Obj *name;
    Tcl_Obj *remembered;
    int objc;
    Tcl_Obj *const *objv; /* the words of create or recreate, valid until it ends */
    EkvarClass *cls;      /* create's class, until alloc made the object */
    Initialization *nextSpare;
};

/* A record for an initialisation that starts once alloc made the object. */
Initialization *NewInitialization(EkvarClass *cl, int objc, Tcl_Obj *const objv[])
{
    Initialization *init = SpareRecords<Initialization>::Take();
    *init = {nullptr, nullptr, nullptr, objc, objv, cl, nullptr};
    return init;
}

int EndInitialization(Tcl_Interp *interp, Initialization *init, int result)
{
    if (result == TCL_OK) {
        Tcl_SetObjResult(interp, init->remembered);
    }
    Tcl_DecrRefCount(init->remembered);
    Tcl_DecrRefCount(init->name);
    ReleaseObjectRecord(init->obj);
    SpareRecords<Initialization>::Give(init);
    return result;
}

/* The step after init (or after its skipped call). */
int AfterInitNR(ClientData data[], Tcl_Interp *interp, int result) noexcept
{
    Initialization *init = static_cast<Initialization *>(data[0]);
    init->obj->flags |= OBJ_INIT_DONE;
    return EndInitialization(interp, init, result);
}

/* Calls init with `count` of the creation's arguments.  Its argument-count
 * message names the creation call as its caller wrote it (whose init it
 * is); the arguments are checked when init starts. */
int CallConstructorNR(Tcl_Interp *interp, Initialization *init, int count)
{
    CreationWords caller = CallerOfConstructor(interp, init->obj, init->objv[1]);
    std::for_each(caller.words, caller.words + caller.count, [](Tcl_Obj *word) { Tcl_IncrRefCount(word); });
    bool rewritten = tcl::BeginArgumentRewrite(interp, caller.count, 1, caller.words);
    int result = CallMethodNR(init->obj, interp, GlobalName(interp, NAME_INIT), count, init->objv + 2, 0,
                              AfterInitNR, init);
    tcl::EndArgumentRewrite(interp, rewritten);
    std::for_each(caller.words, caller.words + caller.count, [](Tcl_Obj *word) { Tcl_DecrRefCount(word); });
    return result;
}

/* configure answers how many of the words before the options it took (a
 * count out of range: all of them); the rest go to init. */
int AfterConfigureNR(ClientData data[], Tcl_Interp *interp, int result) noexcept
{
    Initialization *init = static_cast<Initialization *>(data[0]);
    EkvarObject *obj = init->obj;
    if (result != TCL_OK) {
        return EndInitialization(interp, init, result);
    }
    if (!IsAlive(obj)) {
        return EndInitialization(interp, init, DestroyedDuringCreation(interp, init->name));
    }
    if (obj->flags & OBJ_INIT_DONE) {
        return EndInitialization(interp, init, TCL_OK);
    }
    int count = init->objc - 2;
    int before;
    if (Tcl_GetIntFromObj(nullptr, Tcl_GetObjResult(interp), &before) == TCL_OK && before >= 0 &&
        before + 2 < init->objc) {
        count = before;
    }
    Tcl_Obj *initName = GlobalName(interp, NAME_INIT);
    if (DispatchWouldDoNothing(interp, obj, initName)) {
        State(interp)->destroyedDuringCall = 0; /* as after any method call */
        obj->flags |= OBJ_INIT_DONE;
        return EndInitialization(interp, init, TCL_OK);
    }
    return CallConstructorNR(interp, init, count);
}

int ConfigureStep(Tcl_Interp *interp, Initialization *init)
{
    init->obj->flags &= ~OBJ_INIT_DONE;
    return CallMethodNR(init->obj, interp, GlobalName(interp, NAME_CONFIGURE), init->objc - 2, init->objv + 2, 0,
                        AfterConfigureNR, init);
}

int AfterDefaultsNR(ClientData data[], Tcl_Interp *interp, int result) noexcept
{
    Initialization *init = static_cast<Initialization *>(data[0]);
    if (result != TCL_OK) {
        return EndInitialization(interp, init, result);
    }
    if (!IsAlive(init->obj)) {
        return EndInitialization(interp, init, DestroyedDuringCreation(interp, init->name));
    }
    return ConfigureStep(interp, init);
}

/* Starts the initialisation of obj. */
int StartInitialization(Tcl_Interp *interp, Initialization *init, EkvarObject *obj)
{
    if (obj->nameObj == nullptr) {
        SpareRecords<Initialization>::Give(init);
        return DestroyedReceiver(interp, GlobalName(interp, NAME_SEARCH_DEFAULTS));
    }
    init->obj = obj;
    init->name = obj->nameObj;
    init->remembered = Tcl_GetObjResult(interp);
    obj->refCount++; /* defaults, options and init may destroy it */
    Tcl_IncrRefCount(init->name);
    Tcl_IncrRefCount(init->remembered);
    if (obj->flags & OBJ_INIT_DONE) {
        return ConfigureStep(interp, init);
    }
    EkvarClass *pc = ParameterClassOf(interp, obj);
    if (pc == nullptr) {
        return EndInitialization(interp, init, TCL_ERROR);
    }
    return CallMethodNR(pc, interp, GlobalName(interp, NAME_SEARCH_DEFAULTS), 1, &init->name, 0, AfterDefaultsNR,
                        init);
}

/* After recreate: the existing object's name is the result.  data: it. */
int AfterRecreateNR(ClientData data[], Tcl_Interp *interp, int result) noexcept
{
    Tcl_Obj *oldName = static_cast<Tcl_Obj *>(data[0]);
    if (result == TCL_OK) {
        Tcl_SetObjResult(interp, oldName);
    }
    Tcl_DecrRefCount(oldName);
    return result;
}

/* After alloc: the new object gets its class and is initialised.  data:
 * the initialisation's record. */
int AfterAllocNR(ClientData data[], Tcl_Interp *interp, int result) noexcept
{
    Initialization *init = static_cast<Initialization *>(data[0]);
    if (result != TCL_OK) {
        SpareRecords<Initialization>::Give(init);
        return result;
    }
    ObjRef allocated(Tcl_GetObjResult(interp));
    EkvarObject *obj = nullptr;
    if (ObjectFromValue(interp, allocated, &obj) != TCL_OK || obj->nameObj == nullptr) {
        SpareRecords<Initialization>::Give(init);
        return EkvarErrMsg(interp, "couldn't find result of alloc", TCL_STATIC);
    }
    if (obj->cls != init->cls) { /* an alloc of another class made it */
        RemoveInstance(obj, obj->cls);
        AddInstance(obj, init->cls);
    }
    return StartInitialization(interp, init, obj);
}

/* After cleanup: the object, unless destroyed, is initialised again and
 * its name is the result.  data: the object, the words of recreate and
 * their count. */
int AfterCleanupNR(ClientData data[], Tcl_Interp *interp, int result) noexcept
{
    if (result != TCL_OK) {
        return result;
    }
    EkvarObject *obj = static_cast<EkvarObject *>(data[0]);
    Tcl_Obj *const *objv = static_cast<Tcl_Obj *const *>(data[1]);
    int objc = static_cast<int>(reinterpret_cast<intptr_t>(data[2]));
    if (!IsAlive(obj)) {
        return EkvarVarErrMsg(interp, "can't recreate ", Tcl_GetString(objv[1]), ": it was destroyed during its cleanup",
                              nullptr);
    }
    Tcl_IncrRefCount(objv[1]);
    tcl::AddCallback(interp, AfterRecreateNR, objv[1], nullptr, nullptr, nullptr);
    return StartInitialization(interp, NewInitialization(nullptr, objc, objv), obj);
}

} // namespace

/* ---- methods of classes ---- */

int CreateMethodNR(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    EkvarClass *cl = ClassReceiver(cd, interp, objv[0]);
    if (cl == nullptr) {
        return TCL_ERROR;
    }
    if (objc < 2) {
        return EkvarObjErrArgCnt(interp, cl->nameObj, "create <obj> ?args?");
    }
    ObjVector words(objc);
    for (int i = 0; i < objc; i++) {
        words[i] = objv[i];
    }
    ObjRef qualified(QualifyName(interp, objv[1]));
    words[1] = qualified;

    /* The class's record is held by the dispatch of create until its end. */
    EkvarObject *old = FindObjectByName(interp, Tcl_GetString(qualified));
    if (old != nullptr && old->nameObj != nullptr &&
        (!ClassIsMetaclass(interp, cl) || (old->cls != nullptr && ClassIsMetaclass(interp, old->cls)))) {
        Tcl_IncrRefCount(old->nameObj);
        return CallMethodNR(cl, interp, GlobalName(interp, NAME_RECREATE), objc - 1, words.data() + 1, 0,
                            AfterRecreateNR, old->nameObj);
    }
    if (!IsLegalObjectName(Tcl_GetString(objv[1]), 0)) {
        return EkvarVarErrMsg(interp, "Cannot create object -- illegal name '", Tcl_GetString(objv[1]), "'", nullptr);
    }
    return CallMethodNR(cl, interp, GlobalName(interp, NAME_ALLOC), objc - 1, words.data() + 1, 0, AfterAllocNR,
                        NewInitialization(cl, objc, objv));
}

int CreateMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return Tcl_NRCallObjProc(interp, CreateMethodNR, cd, objc, objv);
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
    // The kind of the receiver alone decides between a class and a plain object; words after the
    // name are not used here.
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

int RecreateMethodNR(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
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
    obj->refCount++;
    tcl::AddCallback(interp, ReleaseRecordNR, obj, nullptr, nullptr, nullptr);
    obj->flags |= OBJ_RECREATING;
    if (ObjectHasDestroyedMarks(rs, obj)) {
        ClearDestroyedMarks(interp, obj);
    }
    if (ChangeClass(interp, obj, cl) != TCL_OK) {
        return TCL_ERROR;
    }
    tcl::AddCallback(interp, AfterCleanupNR, obj, const_cast<Tcl_Obj **>(objv),
                     reinterpret_cast<ClientData>(static_cast<intptr_t>(objc)), nullptr);
    return CallMethodNR(obj, interp, GlobalName(rs, NAME_CLEANUP), 0, nullptr, 0);
}

int RecreateMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return Tcl_NRCallObjProc(interp, RecreateMethodNR, cd, objc, objv);
}

int NewMethodNR(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    EkvarClass *cl = ClassReceiver(cd, interp, objv[0]);
    if (cl == nullptr) {
        return TCL_ERROR;
    }
    int first = 1;
    EkvarObject *parent = nullptr;
    if (objc > 2 && std::strcmp(Tcl_GetString(objv[1]), "-childof") == 0) {
        if (ObjectFromValue(interp, objv[2], &parent) != TCL_OK || parent->nameObj == nullptr) {
            return EkvarErrMsg(interp, "not a valid object specified as child", TCL_STATIC);
        }
        first = 3;
    }
    constexpr char kChildSeparator[] = "::__#";
    constexpr char kGlobalPrefix[] = "::ekvar::__#";
    const char *parentName = parent ? ObjectName(parent) : "";
    GeneratedName name(parentName, std::strlen(parentName), parent ? kChildSeparator : kGlobalPrefix,
                       parent ? sizeof kChildSeparator - 1 : sizeof kGlobalPrefix - 1);
    EkvarRuntimeState *rs = State(interp);
    while (tcl::FindCommandByFullName(interp, name.Next(&rs->newNameCounter)) != nullptr) {
    }
    ObjRef nameObj(Tcl_NewStringObj(name.text(), name.length()));
    int count = 1 + objc - first;
    ObjVector words(count);
    words[0] = nameObj;
    for (int i = first; i < objc; i++) {
        words[1 + i - first] = objv[i];
    }
    /* The class's record is held by the dispatch of new until its end. */
    NewCall *call = SpareRecords<NewCall>::Take();
    *call = {interp, nameObj, {{cl->nameObj}, 1}, runningNew, nullptr};
    Tcl_IncrRefCount(call->name);
    std::copy(objv, objv + first, call->caller.words + 1);
    call->caller.count = 1 + first;
    runningNew = call;
    return CallMethodNR(cl, interp, GlobalName(rs, NAME_CREATE), count, words.data(), 0, AfterNewNR, call);
}

int NewMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return Tcl_NRCallObjProc(interp, NewMethodNR, cd, objc, objv);
}

} // namespace ekvar

extern "C" {

int EkvarCreateObject(Tcl_Interp *interp, Tcl_Obj *name, EkvarClass *cl)
{
    // Lets a caller pass a fresh name with no references, which the call could otherwise free
    // while it is in use.
    Tcl_IncrRefCount(name);
    int result = EkvarCallMethodWithArgs(cl, interp, ekvar::GlobalName(interp, NAME_CREATE), name, 1, nullptr, 0);
    Tcl_DecrRefCount(name);
    return result;
}

// One body serves both, since AllocMethod makes a class whenever cl is a metaclass. The alias
// needs its target defined in this same source file, under its unmangled C name.
int EkvarCreateClass(Tcl_Interp *interp, Tcl_Obj *name, EkvarClass *cl) __attribute__((alias("EkvarCreateObject")));

} // extern "C"
