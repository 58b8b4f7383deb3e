/*
 * core.h --
 *
 *	Internal operations that the modules of the core share: allocation,
 *	Tcl value holders, the runtime state, object references, the call
 *	stack, dispatch and invocation, class relations, lifecycle, variables
 *	and the built-in method procedures registered at start-up.
 */

#ifndef EKVAR_CORE_H
#define EKVAR_CORE_H

#include <tcl.h>
#include <atomic>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "boundary.h"
#include "records.h"
#include "tclinternals.h"
#include "methodcache.h"

namespace ekvar {

/* ---- memory: Tcl's allocator, or malloc in sanitizer builds ---- */

inline void *Alloc(size_t size)
{
#ifdef EKVAR_DIRECT_MALLOC
    void *p = std::calloc(1, size);
    if (p == nullptr) {
        Tcl_Panic("out of memory");
    }
    return p;
#else
    void *p = ckalloc(static_cast<unsigned>(size));
    std::memset(p, 0, size);
    return p;
#endif
}

inline void Free(void *p)
{
#ifdef EKVAR_DIRECT_MALLOC
    std::free(p);
#else
    if (p != nullptr) {
        ckfree(static_cast<char *>(p));
    }
#endif
}

/*
 * Standard containers on the allocator above: a failed allocation panics, as
 * everywhere in Tcl, instead of throwing.  Method dispatch and what it runs
 * in C (assertion checks) use only these, so that no exception can arise on
 * the way of a call.
 */
template <typename T> struct TclAllocator {
    using value_type = T;
    TclAllocator() = default;
    template <typename U> TclAllocator(const TclAllocator<U> &) noexcept {}
    T *allocate(size_t n) noexcept
    {
        if (n > UINT_MAX / sizeof(T)) {
            Tcl_Panic("ekvar: %zu elements of %zu bytes are more than Tcl allocates", n, sizeof(T));
        }
        return static_cast<T *>(Alloc(n * sizeof(T)));
    }
    void deallocate(T *p, size_t) noexcept { Free(p); }
};
template <typename T, typename U> bool operator==(const TclAllocator<T> &, const TclAllocator<U> &) { return true; }
template <typename T, typename U> bool operator!=(const TclAllocator<T> &, const TclAllocator<U> &) { return false; }
template <typename T> using Vector = std::vector<T, TclAllocator<T>>;
using String = std::basic_string<char, std::char_traits<char>, TclAllocator<char>>;

/* Zero-filled record of a plain type. */
template <typename T> T *AllocZeroed() { return static_cast<T *>(Alloc(sizeof(T))); }

/* Object records and instance-table entries come from per-thread pools;
 * class records from the allocator above. */
/* Sets up this thread's pools; their memory goes when the thread ends,
 * after the shutdown of every interpreter that loaded the package later. */
void PrepareThreadPools();
EkvarObject *AllocObjectRecord();
void FreeRecord(EkvarObject *obj);
void InitInstanceTable(Tcl_HashTable *table);
/* The entries of mixin and filter chains, pushed and popped by every call
 * through a mixin or a filter, come from a per-thread pool too (zeroed). */
void *TakeChainEntry();
void GiveChainEntry(void *entry);

/* ---- Tcl value holders ---- */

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

/* ---- runtime state ---- */

/* Gives back one unit of a record's reference count, freeing it with the last. */
inline void ReleaseObjectRecord(EkvarObject *obj)
{
    if (--obj->refCount <= 0) {
        FreeRecord(obj);
    }
}

/*
 * Holds one unit of a record's reference count, so that the record's memory
 * outlives a script that destroys the object.  A holder must still check
 * IsAlive() before using the object.
 */
class RecordRef {
public:
    explicit RecordRef(EkvarObject *obj) : obj_(obj) { if (obj_) obj_->refCount++; }
    RecordRef(RecordRef &&other) noexcept : obj_(other.obj_) { other.obj_ = nullptr; }
    RecordRef(const RecordRef &) = delete;
    RecordRef &operator=(const RecordRef &) = delete;
    ~RecordRef() { if (obj_) ReleaseObjectRecord(obj_); }
    EkvarObject *get() const { return obj_; }

private:
    EkvarObject *obj_;
};

/* The interpreter's runtime state is the client data of its global
 * namespace; `namespace delete ::` clears that, while methods may still be
 * running: the state is then found again under the interpreter's own data. */
constexpr char kStateKey[] = "ekvar";
[[gnu::cold]] EkvarRuntimeState *RecoverState(Tcl_Interp *interp);

inline EkvarRuntimeState *State(Tcl_Interp *interp)
{
    ClientData rs = tcl::GlobalNamespaceData(interp);
    if (rs == nullptr) [[unlikely]] {
        return RecoverState(interp);
    }
    return static_cast<EkvarRuntimeState *>(rs);
}

/* ::ekvar::Object and ::ekvar::Class, which every other record refers to:
 * they are neither replaced nor destroyed before the exit. */
inline bool IsRootClass(EkvarRuntimeState *rs, EkvarObject *obj)
{
    return obj != nullptr && (obj == rs->theObject || obj == rs->theClass);
}
/* The parent of the root classes' method namespaces; the runtime state
 * claims it, like ::ekvar and ::ekvar::classes. */
constexpr char kRootMethodsNamespace[] = "::ekvar::classes::ekvar";
/*
 * Once the exit tears the records down, scripts that its traces run (command
 * deletion, variable unsets) get no method calls and no relation changes:
 * the teardown walks lists those would change.
 */
inline bool TearingDown(const EkvarRuntimeState *rs) { return rs->exitPhase >= 2; }
int RefuseDuringTeardown(Tcl_Interp *interp);

/* Sets the error code {EKVAR kind ?detail?}; returns TCL_ERROR.  Call it
 * after the message: setting the message resets the code. */
int SetErrorKind(Tcl_Interp *interp, const char *kind, const char *detail = nullptr);

/* EkvarVarErrMsg with the error code of the given kind. */
template <typename... Pieces>
int KindError(Tcl_Interp *interp, const char *kind, Pieces... pieces)
{
    EkvarVarErrMsg(interp, pieces...);
    return SetErrorKind(interp, kind);
}

/* Sets "Can't <action> the root class <name>"; returns TCL_ERROR. */
int RefuseRootClass(Tcl_Interp *interp, const char *action, EkvarObject *root);

inline Tcl_Obj *GlobalName(EkvarRuntimeState *rs, GlobalNameIndex index) { return (*rs->globalNames)[index]; }
inline Tcl_Obj *GlobalName(Tcl_Interp *interp, GlobalNameIndex index) { return GlobalName(State(interp), index); }

inline const char *ObjectName(EkvarObject *obj) { return Tcl_GetString(obj->nameObj); }
inline unsigned short CheckOptions(EkvarObject *obj) { return obj->extras ? obj->extras->checkOptions : 0; }
inline bool IsClass(EkvarObject *obj) { return obj != nullptr && (obj->flags & OBJ_IS_CLASS); }
inline EkvarClass *AsClass(EkvarObject *obj) { return IsClass(obj) ? static_cast<EkvarClass *>(obj) : nullptr; }
inline bool IsAlive(EkvarObject *obj) { return obj->interp != nullptr && !(obj->flags & OBJ_TORN_DOWN); }

ObjectExtras *EnsureObjectExtras(EkvarObject *obj);
ClassExtras *EnsureClassExtras(EkvarClass *cl);

/* ---- object references and namespaces ---- */

extern const Tcl_ObjType objectType;
void RegisterObjectType();
Tcl_Obj *NewObjectNameValue(EkvarObject *obj);
void KeepObjectName(EkvarObject *obj);
void MarkDestroyStarted(EkvarObject *obj);
Tcl_Command ResolveCommandName(Tcl_Interp *interp, const char *name, Tcl_Namespace *ns);
EkvarObject *FindObjectByName(Tcl_Interp *interp, const char *name);
EkvarClass *FindClassByName(Tcl_Interp *interp, const char *name);
int ObjectFromValue(Tcl_Interp *interp, Tcl_Obj *value, EkvarObject **out);
EkvarObject *ObjectOfCommand(Tcl_Command cmd);
EkvarClass *ClassOfCommand(Tcl_Command cmd);
const char *CommandNamespaceName(Tcl_Command cmd);
EkvarClass *ClassOfMethodNamespace(Tcl_Interp *interp, const char *nsName);
EkvarClass *ClassOwningCommand(Tcl_Interp *interp, Tcl_Command cmd);
Tcl_Obj *QualifyInNamespace(Tcl_Interp *interp, const char *name, Tcl_Namespace *ns);
Tcl_Namespace *CallerNamespace(Tcl_Interp *interp);
Tcl_Obj *QualifyName(Tcl_Interp *interp, Tcl_Obj *name);
/* Frees an object's private variable table, or empties it while frames use it. */
void ReleasePrivateVars(Tcl_Interp *interp, EkvarObject *obj);
/* Both return the namespace, or NULL with a message in the interpreter result. */
Tcl_Namespace *EnsureObjectNamespace(Tcl_Interp *interp, EkvarObject *obj);
Tcl_Namespace *makeObjNamespace(Tcl_Interp *interp, EkvarObject *obj);
Tcl_Namespace *EnsureMethodNamespace(Tcl_Interp *interp, EkvarClass *cl);
Tcl_Namespace *AttachNamespace(Tcl_Interp *interp, EkvarObject *record, const char *name,
                               Tcl_NamespaceDeleteProc *gone);
/* Attaches a namespace already found; fails as AttachNamespace does. */
Tcl_Namespace *AttachExistingNamespace(Tcl_Interp *interp, EkvarObject *record, Tcl_Namespace *ns,
                                       Tcl_NamespaceDeleteProc *gone);
void DeleteObjectNamespace(Tcl_Interp *interp, Tcl_Namespace *ns);
void NamespaceGone(ClientData record) noexcept;
void MethodNamespaceGone(ClientData record) noexcept;
Tcl_Namespace *FakeNamespace(Tcl_Interp *interp);

/* ---- call stack ---- */

int PushMethodFrame(Tcl_Interp *interp, EkvarObject *obj, EkvarClass *cl, Tcl_Command cmd,
                    int objc, Tcl_Obj *const objv[], unsigned short frameType);
void PopMethodFrame(Tcl_Interp *interp);

/* Sets the error of a full call stack; returns TCL_ERROR. */
int CallStackOverflow(Tcl_Interp *interp);
/*
 * Whether a call nested in C would come too close to the end of the thread's
 * C stack.  Every path on which the system calls itself again (dispatch,
 * next, forwarders, aliases, guards) asks first and fails with
 * CallStackOverflow, so that no script can exhaust the C stack through it.
 */
inline bool CStackExhausted(const EkvarRuntimeState *rs)
{
    return static_cast<const char *>(__builtin_frame_address(0)) < rs->cStackLimit;
}
void InitCStackLimit(EkvarRuntimeState *rs);

/* Pops the top entry when that releases its method's command for good or
 * its object was destroyed while the method ran. */
void PopMethodFrameSlowly(EkvarRuntimeState *rs, Tcl_Interp *interp);

/*
 * The precedence epoch goes up whenever a precedence order is dropped or an
 * object changes its class, in any interpreter; a position in an order
 * remembered under the current epoch is still a node of the object's
 * class's order.
 */
extern std::atomic<unsigned int> precedenceEpoch;
inline unsigned int PrecedenceEpoch() { return precedenceEpoch.load(std::memory_order_relaxed); }
inline void PrecedenceChanged() { precedenceEpoch.fetch_add(1, std::memory_order_relaxed); }

/* The entry's remembered position in its object's precedence order, or NULL. */
inline ClassList *OrderPosition(const CallStackEntry *e)
{
    return (e->orderPosition != nullptr && e->orderEpoch == PrecedenceEpoch()) ? e->orderPosition : nullptr;
}

/* Pushes an entry on a stack known to have room; `position` is cl's node in
 * obj's precedence order when the caller found it there. */
inline void PushMethodFrameUnchecked(EkvarRuntimeState *rs, Tcl_Interp *interp, EkvarObject *obj, EkvarClass *cl,
                                     Tcl_Command cmd, unsigned short frameType, ClassList *position = nullptr)
{
    CallStackEntry *e = ++rs->top;
    e->context = tcl::ExecutionContext(interp);
    e->self = obj;
    e->cls = cl;
    e->cmdPtr = cmd;
    if (cmd != nullptr) {
        /* keeps the command readable if the method is deleted while it runs */
        tcl::CommandPreserve(cmd);
    }
    e->destroyedCmd = nullptr;
    e->currentFramePtr = nullptr;
    e->frameType = frameType;
    e->callType = 0;
    e->filterStackEntry = (frameType == FRAME_FILTER) ? obj->filterStack : nullptr;
    e->filterName = nullptr;
    e->orderPosition = position;
    if (position != nullptr) {
        e->orderEpoch = PrecedenceEpoch();
    }
}

inline bool CallStackHasRoom(EkvarRuntimeState *rs) { return rs->top < &rs->stack[CALL_STACK_SIZE - 1]; }

/* The same, for callers that have the runtime state at hand. */
inline int PushMethodFrame(EkvarRuntimeState *rs, Tcl_Interp *interp, EkvarObject *obj, EkvarClass *cl,
                           Tcl_Command cmd, unsigned short frameType)
{
    if (!CallStackHasRoom(rs)) [[unlikely]] {
        return CallStackOverflow(interp);
    }
    PushMethodFrameUnchecked(rs, interp, obj, cl, cmd, frameType);
    return TCL_OK;
}

inline void PopMethodFrame(EkvarRuntimeState *rs, Tcl_Interp *interp)
{
    CallStackEntry *e = rs->top;
    if (e->destroyedCmd != nullptr || (e->cmdPtr != nullptr && tcl::CommandRefCount(e->cmdPtr) <= 1)) [[unlikely]] {
        PopMethodFrameSlowly(rs, interp);
        return;
    }
    if (e->cmdPtr != nullptr) {
        tcl::CommandDropReference(e->cmdPtr);
        e->cmdPtr = nullptr;
    }
    rs->top--;
}
CallStackEntry *FrameOfCurrentScope(Tcl_Interp *interp);
EkvarObject *CurrentSelf(Tcl_Interp *interp);
/* The object `my` calls: the current one; NULL, with the error set, when the
 * call has no method name or runs outside every method. */
EkvarObject *ReceiverOfMy(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
EkvarClass *CurrentClass(Tcl_Interp *interp);
Tcl_Command CurrentMethodCommand(Tcl_Interp *interp);
const char *CurrentMethodName(Tcl_Interp *interp);
CallStackEntry *FindCallerFrame(Tcl_Interp *interp, int skip);
CallStackEntry *FindActiveFrameBelow(Tcl_Interp *interp, int distance);
CallStackEntry *FindFilterFrame(Tcl_Interp *interp);
Tcl_Obj *LevelValueOf(Tcl_Interp *interp, int kind);
void MarkObjectDestroyedOnStack(Tcl_Interp *interp, EkvarObject *obj);
void DeleteObjectCommandNow(Tcl_Interp *interp, EkvarObject *obj);
void ForgetMethodOnStack(Tcl_Interp *interp, Tcl_Command cmd);
void ClearDestroyedMarks(Tcl_Interp *interp, EkvarObject *obj);
/* Whether an entry, running or suspended, holds the object's command for a
 * deferred deletion. */
bool ObjectHasDestroyedMarks(EkvarRuntimeState *rs, EkvarObject *obj);

/* ---- methods suspended in coroutines ---- */

/* Wraps yield and yieldto, so that a coroutine takes the entries of its
 * methods along when it yields and puts them back when it is resumed. */
void InstallCoroutineHooks(Tcl_Interp *interp);
void RemoveCoroutineHooks(Tcl_Interp *interp);
/* The call stack's operations on the entries of suspended methods, which
 * count like running ones for the deferred deletion of their objects: a
 * destroyed object's entries are marked (returns their number) and their
 * coroutine gets an error when it is resumed. */
int MarkSuspendedEntriesDestroyed(EkvarRuntimeState *rs, EkvarObject *obj);
bool ObjectHasSuspendedEntry(EkvarObject *obj);
bool SuspendedEntriesHoldMark(EkvarRuntimeState *rs, EkvarObject *obj);
void ClearSuspendedDestroyedMarks(EkvarRuntimeState *rs, EkvarObject *obj);
void ForgetMethodInSuspendedEntries(EkvarRuntimeState *rs, Tcl_Command cmd);
/* Deletes the coroutines that hold suspended methods, which unwinds them
 * while the runtime state is still there. */
void DeleteSuspendingCoroutines(Tcl_Interp *interp);

/* ---- dispatch and invocation ---- */

/* Procedures handed to Tcl that the core also recognises by address (a
 * command's procedure tells what kind of command it is): they catch what
 * their bodies throw themselves instead of being registered as TclEntry. */
int ObjectCommandProc(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept;
int ObjectCommandNR(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept;
int DispatchMethod(EkvarObject *obj, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int flags);
bool DispatchWouldDoNothing(Tcl_Interp *interp, EkvarObject *obj, Tcl_Obj *method);
/* Both refuse a torn-down receiver with DestroyedReceiver's error. */
int InvokeMethodByName(EkvarObject *obj, Tcl_Interp *interp, Tcl_Obj *method, int objc,
                       Tcl_Obj *const args[], int flags);
/*
 * A torn-down record has given back its name and its command: a caller that
 * held it across a script and would call a method on it reports this error.
 */
int DestroyedReceiver(Tcl_Interp *interp, Tcl_Obj *method);
Tcl_Command LookupMethodInNamespace(const char *name, Tcl_Namespace *ns);
EkvarClass *SearchMethodInPrecedence(EkvarClass *cl, const char *name, Tcl_Command *cmd);
/* The same for a name hashed once for several lookups. */
Tcl_Command LookupMethodInNamespace(const tcl::HashedName &name, Tcl_Namespace *ns);
EkvarClass *SearchMethodInPrecedence(EkvarClass *cl, const tcl::HashedName &name, Tcl_Command *cmd);
/* FindMethodInPrecedence, which serves lookups from the class's cache, is in
 * methodcache.h. */
int InvokeResolvedMethod(ClientData cd, EkvarObject *obj, Tcl_Interp *interp, int objc,
                         Tcl_Obj *const objv[], Tcl_Command cmd, EkvarClass *cl,
                         const char *methodName, unsigned short frameType, bool methodNameFirst);
int ObjectScopeAliasProc(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept;

/* A break that a nested method returned is carried out to the outermost
 * scripted method call. */
inline void BeforeScriptedCall(EkvarRuntimeState *rs, Tcl_Interp *interp)
{
    if (tcl::NestingDepth(interp) <= 2) {
        rs->pendingBreak = 0;
    }
}

inline int AfterScriptedCall(EkvarRuntimeState *rs, Tcl_Interp *interp, int result)
{
    if (tcl::NestingDepth(interp) <= 2 && rs->pendingBreak == TCL_BREAK) {
        result = TCL_BREAK;
    } else if (result == TCL_BREAK && rs->pendingBreak == 0) {
        rs->pendingBreak = TCL_BREAK;
    }
    if (rs->top->callType & CALL_OBJECT_DESTROYED) {
        rs->destroyedDuringCall = 1;
    }
    return result;
}

/*
 * Running a plain scripted method without nesting Tcl's evaluation (NRE),
 * for commands that CanRunUnnested accepts.  The caller first schedules its
 * finishing callback, which calls FinishUnnestedMethod first; then
 * StartUnnestedMethod pushes the entry and starts the body.  objv begins
 * with the method name.
 */
inline bool CanRunUnnested(EkvarRuntimeState *rs, EkvarObject *obj, Tcl_Command cmd)
{
    return tcl::CommandObjProc(cmd) == rs->objInterpProc && obj->interp != nullptr && CallStackHasRoom(rs);
}

/* Starts the body of the method `cmd` whose entry is on top. */
inline int StartUnnestedBody(EkvarRuntimeState *rs, Tcl_Interp *interp, Tcl_Command cmd, int objc,
                             Tcl_Obj *const objv[])
{
    rs->destroyedDuringCall = 0;
    BeforeScriptedCall(rs, interp);
    Proc *proc = static_cast<Proc *>(tcl::CommandObjClientData(cmd));
    return tcl::StartScriptedProc(interp, proc, objc, objv, &rs->top->currentFramePtr);
}

/* The same after the scripts that run before a body: a filter's guard
 * (which may continue the chain instead) and the preconditions. */
int StartBodyAfterScripts(EkvarRuntimeState *rs, Tcl_Interp *interp, EkvarObject *obj, Tcl_Command cmd, int objc,
                          Tcl_Obj *const objv[]);
/* A method's result once its postconditions were checked. */
int CheckPostconditions(EkvarRuntimeState *rs, Tcl_Interp *interp, int result);

/* Starts the body, after those scripts when there may be any. */
inline int StartMethodBody(EkvarRuntimeState *rs, Tcl_Interp *interp, EkvarObject *obj, Tcl_Command cmd, int objc,
                           Tcl_Obj *const objv[])
{
    if (rs->top->frameType == FRAME_FILTER || (CheckOptions(obj) & CHECK_PRE)) [[unlikely]] {
        return StartBodyAfterScripts(rs, interp, obj, cmd, objc, objv);
    }
    return StartUnnestedBody(rs, interp, cmd, objc, objv);
}

inline int StartUnnestedMethod(EkvarRuntimeState *rs, Tcl_Interp *interp, EkvarObject *obj, EkvarClass *cl,
                               Tcl_Command cmd, int objc, Tcl_Obj *const objv[], ClassList *position,
                               unsigned short frameType = FRAME_METHOD)
{
    PushMethodFrameUnchecked(rs, interp, obj, cl, cmd, frameType, position);
    return StartMethodBody(rs, interp, obj, cmd, objc, objv);
}

inline int FinishUnnestedMethod(EkvarRuntimeState *rs, Tcl_Interp *interp, int result)
{
    result = AfterScriptedCall(rs, interp, result);
    if (CheckOptions(rs->top->self) & CHECK_POST) [[unlikely]] {
        result = CheckPostconditions(rs, interp, result);
    }
    PopMethodFrame(rs, interp);
    return result;
}

/*
 * Record of an alias that runs another command: with object scope, or of a
 * command that needs its own client data.  The first field is rewritten
 * before each call.  The record holds the aliased command and calls
 * whatever that command runs at the time of the call, refusing once it is
 * deleted: the client data of a deleted command may be freed.
 */
struct ObjectScopeAlias {
    EkvarObject *object;
    Tcl_Obj *spare;
    Tcl_Command target;    /* one command reference */
    EkvarObject *definer;  /* the alias's object or class, held (see forwarders) */
    bool objectScope;      /* run among the object's variables */
};
ObjectScopeAlias *NewObjectScopeAlias(Tcl_Command target, bool objectScope);
void ObjectScopeAliasFree(ClientData cd) noexcept;
inline bool CommandIsLive(Tcl_Command cmd) { return tcl::CommandEpoch(cmd) == 0 && !tcl::CommandIsBeingDeleted(cmd); }
int ForwardDispatch(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept;
/* Runs the forwarder `cmd` for obj, whose entry is on top, inside Tcl's
 * non-recursive engine: the target runs after the return, unnested when it
 * is a command found by its name.  objv begins with the method name. */
int StartForwarder(Tcl_Interp *interp, EkvarObject *obj, Tcl_Command cmd, int objc, Tcl_Obj *const objv[]);

/* ---- next ---- */

struct NextSearchResult {
    EkvarClass *cls = nullptr;
    const char *methodName = nullptr;
    ObjRef filterName; /* holds the name of a filter found next */
    Tcl_Command cmd = nullptr;
    Tcl_ObjCmdProc *proc = nullptr;
    ClientData clientData = nullptr;
    bool isMixinEntry = false;
    bool isFilterEntry = false;
    bool endOfFilterChain = false;
    Tcl_Command chainPosition = nullptr;
};
void NextSearchMethod(EkvarObject *obj, Tcl_Interp *interp, CallStackEntry *activation,
                      EkvarClass *cls, const char *methodName, NextSearchResult *result);
int NextCall(EkvarObject *obj, Tcl_Interp *interp, EkvarClass *cl, const char *methodName,
             int objc, Tcl_Obj *const objv[], bool useFrameArgs);
Tcl_Obj *DescribeMethod(Tcl_Interp *interp, const char *methodName, EkvarObject *obj,
                        EkvarClass *cl, Tcl_Command cmd);
Tcl_Obj *MethodHandle(Tcl_Interp *interp, const char *methodName, Tcl_Command cmd);

/* ---- class hierarchy ---- */

void ClassListAdd(ClassList **list, EkvarClass *cl, ClientData cd);
void ClassListAddFrontUnique(ClassList **list, EkvarClass *cl);
void ClassListFree(ClassList *list);
bool ClassListContains(ClassList *list, EkvarClass *cl);
void AddSuperclass(EkvarClass *cl, EkvarClass *super);
int RemoveSuperclass(EkvarClass *cl, EkvarClass *super);
ClassList *ComputePrecedence(EkvarClass *cl);
ClassList *ComputeSubclassClosure(EkvarClass *cl);
/* Frees the class's cached precedence order, raising the precedence epoch. */
void DiscardPrecedence(EkvarClass *cl);
void DropPrecedenceCaches(EkvarClass *cl);
int SetSuperclasses(Tcl_Interp *interp, EkvarClass *cl, int objc, Tcl_Obj *const objv[], Tcl_Obj *list);
bool ClassInheritsFrom(EkvarClass *a, EkvarClass *b);
bool ClassIsMetaclass(Tcl_Interp *interp, EkvarClass *cl);
int LookupClass(Tcl_Interp *interp, Tcl_Obj *name, EkvarClass **out, bool withUnknownHook);

/* ---- command lists and guards ---- */

CmdList *CmdListAppend(CmdList **list, Tcl_Command cmd, bool noDuplicates);
void CmdListFreeEntry(CmdList *entry, bool releaseGuard);
void CmdListFree(CmdList **list, bool releaseGuard);
void CmdListPurgeDeleted(CmdList **list, bool releaseGuard);
CmdList *CmdListFind(CmdList *list, Tcl_Command cmd);
CmdList *CmdListFindByName(CmdList *list, const char *name);
void AttachGuard(CmdList *entry, Tcl_Obj *guard);
void DetachGuard(CmdList *entry);
/* Splits a registration {name -guard expr} into the name and the guard (NULL
 * without one); both stay owned by the registration value. */
Tcl_Obj *SplitGuardedRegistration(Tcl_Obj *registration, Tcl_Obj **guard);
/* Gives an entry the guard of its registration, or takes its guard away. */
void SetGuard(CmdList *entry, Tcl_Obj *guard);

/* ---- mixins ---- */

int MixinResolve(Tcl_Interp *interp, Tcl_Obj *registration, EkvarClass **mixin, ObjRef *guard);
void MixinAppend(CmdList **list, EkvarClass *mixin, Tcl_Obj *guard);
void MixinCollect(Tcl_Interp *interp, CmdList **registered, ClassList **collected, ClassList **checked, int depth);
void BuildMixinOrder(Tcl_Interp *interp, EkvarObject *obj);
/* Brings the object's mixin order up to date unless it is current. */
inline void EnsureMixinOrder(Tcl_Interp *interp, EkvarObject *obj)
{
    if (!(obj->flags & OBJ_MIXIN_ORDER_CURRENT)) {
        BuildMixinOrder(interp, obj);
    }
}
void MixinResetOrder(EkvarObject *obj);
void ResetMixinOrders(Tcl_Interp *interp, EkvarClass *cl);
bool IsMixin(Tcl_Interp *interp, EkvarObject *obj, EkvarClass *cl);
Tcl_Command MixinSearch(Tcl_Interp *interp, EkvarObject *obj, const char *methodName,
                        Tcl_Command startAfter, EkvarClass **cls, Tcl_Command *position);
void PushMixinChain(EkvarObject *obj);
void PopMixinChain(EkvarObject *obj);

/* ---- filters and guards ---- */

int TestGuardExpression(Tcl_Interp *interp, Tcl_Obj *guard);
int EvaluateGuard(Tcl_Interp *interp, EkvarObject *obj, EkvarClass *cl, Tcl_Command cmd,
                  Tcl_Obj *guard, bool push);
int EvaluateRunningFilterGuard(Tcl_Interp *interp, Tcl_Obj *guard);
int FilterRegister(Tcl_Interp *interp, CmdList **list, Tcl_Obj *registration, EkvarObject *obj, EkvarClass *cl);
Tcl_Command FilterResolve(Tcl_Interp *interp, const char *name, EkvarObject *obj, EkvarClass *cl);
void BuildFilterOrder(Tcl_Interp *interp, EkvarObject *obj);
/* Brings the object's filter order up to date unless it is current. */
inline void EnsureFilterOrder(Tcl_Interp *interp, EkvarObject *obj)
{
    if (!(obj->flags & OBJ_FILTER_ORDER_CURRENT)) {
        BuildFilterOrder(interp, obj);
    }
}
void FilterResetOrder(EkvarObject *obj);
void ResetFilterOrders(Tcl_Interp *interp, EkvarClass *cl);
void FilterRemoveDefinedIn(EkvarClass *cl, EkvarClass *s);
void FilterFollowRedefinition(Tcl_Interp *interp, Tcl_Command old, Tcl_Command redefined);
void PushFilterChain(EkvarObject *obj, Tcl_Obj *calledProc);
void PopFilterChain(EkvarObject *obj);
Tcl_Command FilterSearch(Tcl_Interp *interp, EkvarObject *obj, Tcl_Command startAfter, Tcl_Command *position);
bool FilterIsActive(Tcl_Interp *interp, EkvarObject *obj, Tcl_Command cmd);
Tcl_Obj *FilterNameValue(EkvarObject *obj, Tcl_Command cmd);

/* ---- assertions ---- */

struct AssertionStore;
AssertionStore *NewAssertionStore();
void FreeAssertionStore(AssertionStore *store);
void StoreMethodConditions(Tcl_Interp *interp, const char *methodName, AssertionStore *store,
                           Tcl_Obj *pre, Tcl_Obj *post);
void DropMethodConditions(AssertionStore *store, const char *methodName);
Tcl_Obj *FormatInvariants(AssertionStore *store);
Tcl_Obj *FormatMethodCondition(AssertionStore *store, const char *methodName, bool post);
int AssertionCheckInvariants(Tcl_Interp *interp, EkvarObject *obj, const char *methodName, unsigned short mask);
int AssertionCheckPrePost(Tcl_Interp *interp, EkvarObject *obj, EkvarClass *cl, const char *methodName,
                          unsigned short kind);
bool MethodConditions(AssertionStore *store, const char *methodName, Tcl_Obj **pre, Tcl_Obj **post);

/* ---- object and class records ---- */

/* Both replace a command of that name and may run scripts meanwhile; they
 * return NULL, with the error in the interpreter result, when the parent
 * namespace is missing, the class is destroyed or the name taken again. */
EkvarObject *CreateObjectRecord(Tcl_Interp *interp, const char *name, EkvarClass *cl);
EkvarClass *CreateClassRecord(Tcl_Interp *interp, const char *name, EkvarClass *metaclass);
int EnsureParentNamespace(Tcl_Interp *interp, const char *name, int length);
void InitObjectFields(Tcl_Interp *interp, EkvarObject *obj, EkvarClass *cl, Tcl_Namespace *ns, bool soft);
void InitClassFields(Tcl_Interp *interp, EkvarClass *cl, Tcl_Namespace *methodNs, bool soft);
bool IsLegalObjectName(const char *name, int length);
void AddInstance(EkvarObject *obj, EkvarClass *cl);
int RemoveInstance(EkvarObject *obj, EkvarClass *cl);

/* ---- destruction and exit ---- */

int InvokeDestroyMethod(EkvarObject *obj, Tcl_Interp *interp);
void ObjectDeleteCallback(ClientData cd) noexcept;
void ClassDeleteCallback(ClientData cd) noexcept;
void CleanupObject(Tcl_Interp *interp, EkvarObject *obj, bool soft);
void CleanupClass(Tcl_Interp *interp, EkvarClass *cl, bool soft);
void DestroyChildObjects(Tcl_Interp *interp, Tcl_Namespace *ns);
void DeleteNamespaceContents(Tcl_Interp *interp, Tcl_Namespace *ns);
void FreeNonposArgsTable(Tcl_HashTable *table);
void ReleaseNonposArgsDefinition(Tcl_HashTable *table, const char *methodName);
/* Shuts the system down when the interpreter's process or thread ends or the
 * interpreter is deleted, whichever comes first. */
void RegisterExitHandlers(Tcl_Interp *interp);
/* Takes back what a failed start-up built; returns TCL_ERROR with its error. */
int AbandonStartup(Tcl_Interp *interp);

/* ---- instance variables ---- */

/* Makes an object's instance variables the current Tcl variables. */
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
inline bool HasActiveChains(EkvarObject *obj) { return obj->filterStack != nullptr || obj->mixinStack != nullptr; }

/* Only Tcl's variable functions: it cannot throw, so parameter accessors,
 * which call nothing else, are noexcept without catching. */
int GetOrSetInstVar(Tcl_Interp *interp, EkvarObject *obj, Tcl_Obj *name, Tcl_Obj *value) noexcept;
bool VarExists(Tcl_Interp *interp, EkvarObject *obj, const char *name, const char *index,
               bool traceAware, bool definedOnly);
int ImportInstVar(Tcl_Interp *interp, EkvarObject *obj, Tcl_Obj *name, Tcl_Obj *alias);
Tcl_HashTable *ObjectVarTable(EkvarObject *obj);
Tcl_Var FindClassVar(EkvarObject *obj, const char *name);

/* ---- parameters, configure, creation ---- */

int SearchDefaults(Tcl_Interp *interp, EkvarObject *obj, EkvarClass *cls);
int InitializeObject(Tcl_Interp *interp, EkvarObject *obj, int objc, Tcl_Obj *const objv[]);
int CallParameterClass(EkvarObject *obj, Tcl_Interp *interp, Tcl_Obj *method, Tcl_Obj *arg,
                       int objc, Tcl_Obj *const objv[], int flags);
const char *IncrementNameCounter(NameCounter *counter);
void InitNameCounter(NameCounter *counter);
void FreeNameCounter(NameCounter *counter);
int ChangeClass(Tcl_Interp *interp, EkvarObject *obj, EkvarClass *cl);

/* ---- methods ---- */

bool IsEmptyMethodBody(Tcl_Obj *stored);
int DeleteNamespaceCommand(Tcl_Interp *interp, Tcl_Namespace *ns, const char *name);
bool IsForwarder(Tcl_Command cmd);
/* Whether a forwarder can run without nesting: no checks to run around it. */
inline bool CanForwardUnnested(EkvarRuntimeState *rs, EkvarObject *obj, Tcl_Command cmd)
{
    return IsForwarder(cmd) && obj->interp != nullptr && CheckOptions(obj) == 0 && CallStackHasRoom(rs);
}
void CloneForwardCommand(Tcl_Interp *interp, Tcl_Command source, const char *target);
Tcl_Obj *ForwardDefinition(Tcl_Interp *interp, Tcl_Namespace *ns, const char *name);
bool IsParameterAccessor(Tcl_Command cmd);
Tcl_Obj *FormatNonposArgs(Tcl_Interp *interp, Tcl_Obj *nonposArgs);
NonposArgsDefinition *FindNonposArgsDefinition(Tcl_HashTable *table, const char *methodName);

/* ---- command shadowing ---- */

int InstallShadows(Tcl_Interp *interp);
void RemoveShadows(Tcl_Interp *interp);
int CallWrappedCommand(Tcl_Interp *interp, GlobalNameIndex name, int objc, Tcl_Obj *const objv[]);

/* ---- built-in method procedures (client data: the receiving object) ---- */

#define EKVAR_METHOD(name) int name(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
EKVAR_METHOD(AutonameMethod);
EKVAR_METHOD(CheckMethod);
EKVAR_METHOD(CleanupMethod);
EKVAR_METHOD(ConfigureMethod);
EKVAR_METHOD(DestroyMethod);
EKVAR_METHOD(ExistsMethod);
EKVAR_METHOD(FilterGuardMethod);
EKVAR_METHOD(FilterSearchMethod);
EKVAR_METHOD(ObjectInfoMethod);
EKVAR_METHOD(InstvarMethod);
EKVAR_METHOD(InvarMethod);
EKVAR_METHOD(IsClassMethod);
EKVAR_METHOD(IsMetaclassMethod);
EKVAR_METHOD(IsObjectMethod);
EKVAR_METHOD(IsTypeMethod);
EKVAR_METHOD(IsMixinMethod);
EKVAR_METHOD(MixinGuardMethod);
EKVAR_METHOD(NextMethod);
EKVAR_METHOD(NoinitMethod);
EKVAR_METHOD(ParameterCmdMethod);
EKVAR_METHOD(ProcMethod);
EKVAR_METHOD(ProcSearchMethod);
EKVAR_METHOD(RequireNamespaceMethod);
EKVAR_METHOD(SetMethod);
EKVAR_METHOD(ForwardMethod);
EKVAR_METHOD(UplevelMethod);
EKVAR_METHOD(UpvarMethod);
EKVAR_METHOD(VolatileMethod);
EKVAR_METHOD(VwaitMethod);
EKVAR_METHOD(AllocMethod);
EKVAR_METHOD(CreateMethod);
EKVAR_METHOD(NewMethod);
EKVAR_METHOD(ClassInfoMethod);
EKVAR_METHOD(InstDestroyMethod);
EKVAR_METHOD(InstFilterGuardMethod);
EKVAR_METHOD(InstInvarMethod);
EKVAR_METHOD(InstMixinGuardMethod);
EKVAR_METHOD(InstParameterCmdMethod);
EKVAR_METHOD(InstProcMethod);
EKVAR_METHOD(InstForwardMethod);
EKVAR_METHOD(ParameterMethod);
EKVAR_METHOD(ParameterClassMethod);
EKVAR_METHOD(RecreateMethod);
EKVAR_METHOD(ClassUnknownMethod);
EKVAR_METHOD(SearchDefaultsMethod);
int ParameterAccessor(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept;
EKVAR_METHOD(RequiredCheck);
EKVAR_METHOD(BooleanCheck);

/* Global commands. */
EKVAR_METHOD(MyObjCmd);
int MyObjCmdNR(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept;
int NextObjCmdNR(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept;
EKVAR_METHOD(SelfObjCmd);
EKVAR_METHOD(AliasObjCmd);
/* What ::ekvar::alias does once its words are checked: cmd becomes the
 * method methodName of class cl, or with cl null a per-object method of obj. */
void AddAliasMethod(Tcl_Interp *interp, EkvarClass *cl, EkvarObject *obj, const char *methodName, Tcl_Command cmd,
                    bool objscope);
EKVAR_METHOD(ConfigureObjCmd);
EKVAR_METHOD(DeprecatedObjCmd);
EKVAR_METHOD(InitProcNSObjCmd);
EKVAR_METHOD(InterpretNonposArgsObjCmd);
EKVAR_METHOD(InterpObjCmd);
EKVAR_METHOD(NamespaceCopyVarsObjCmd);
EKVAR_METHOD(NamespaceCopyCmdsObjCmd);
EKVAR_METHOD(QualifyObjCmd);
EKVAR_METHOD(SetInstVarObjCmd);
EKVAR_METHOD(SetRelationObjCmd);

/* The receiving object of a built-in method, or NULL for a direct call. */
inline EkvarObject *Receiver(ClientData cd) { return static_cast<EkvarObject *>(cd); }

/* The receiver of a built-in method that needs a live object (or class):
 * NULL, with the error naming `command`, for a direct call, a receiver that
 * is no class, or one whose destruction has taken its name. */
inline EkvarObject *ObjectReceiver(ClientData cd, Tcl_Interp *interp, Tcl_Obj *command)
{
    EkvarObject *obj = Receiver(cd);
    if (obj == nullptr || obj->nameObj == nullptr) {
        EkvarObjErrType(interp, command, "Object");
        return nullptr;
    }
    return obj;
}

inline EkvarClass *ClassReceiver(ClientData cd, Tcl_Interp *interp, Tcl_Obj *command)
{
    EkvarClass *cl = AsClass(Receiver(cd));
    if (cl == nullptr || cl->nameObj == nullptr) {
        EkvarObjErrType(interp, command, "Class");
        return nullptr;
    }
    return cl;
}

} // namespace ekvar

extern "C" const char ekvarPredefinedScript[];

#endif /* EKVAR_CORE_H */
