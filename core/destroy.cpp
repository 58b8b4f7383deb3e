/*
 * destroy.cpp --
 *
 *	Destruction at its two levels: the method chain `destroy` and the
 *	built-in `instdestroy` (logical destruction, deferred while the object
 *	still runs methods), and the deletion callbacks of object and class
 *	commands (physical teardown, whatever deleted the command).  Also child
 *	objects, the in-place clean-up behind `cleanup` and re-creation, and
 *	`volatile` objects tied to a variable of the calling method.
 */

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "destroy.h"
#include "assertions.h"
#include "callstack.h"
#include "cmdlist.h"
#include "construct.h"
#include "dispatch.h"
#include "errors.h"
#include "filters.h"
#include "hierarchy.h"
#include "state.h"
#include "instvars.h"
#include "invoke.h"
#include "methods.h"
#include "mixins.h"
#include "nonpos.h"
#include "objref.h"
#include "pool.h"
#include "values.h"
#include "boundary.h"
#include "records.h"
#include "tclinternals.h"
#include "typecheck.h"

namespace ekvar {

/* Defined below; only this file uses them. */
static void CleanupClass(Tcl_Interp *interp, EkvarClass *cl, bool soft);
static void CleanupObject(Tcl_Interp *interp, EkvarObject *obj, bool soft);
static void DeleteNamespaceContents(Tcl_Interp *interp, Tcl_Namespace *ns);
static void DeleteOrDeferObjectCommand(Tcl_Interp *interp, EkvarObject *obj);
/* Frees an object's private variable table, or empties it while frames use it. */
static void ReleasePrivateVars(Tcl_Interp *interp, EkvarObject *obj);
static bool TeardownMayRunScripts(EkvarObject *obj);

namespace {

constexpr int kDestroyErrorLimit = 20;

/* Prints the failure of a destroy method with the object as `self`. */
void ReportDestroyError(Tcl_Interp *interp, EkvarObject *obj)
{
    static const char kScript[] = "puts stderr \"[self]: Error in instproc destroy\n\t $::errorCode $::errorInfo\"";
    Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_ERROR);
    if (PushMethodFrame(interp, obj, nullptr, nullptr, 0, nullptr, FRAME_METHOD) == TCL_OK) {
        Tcl_Eval(interp, kScript);
        PopMethodFrame(interp);
    }
    Tcl_RestoreInterpState(interp, state);
}

/* Command tokens of a namespace, each kept readable until released; the
 * objects' with their full names, under which they are looked up again. */
class CommandSnapshot {
public:
    CommandSnapshot(Tcl_Namespace *ns, bool objectsOnly)
    {
        Tcl_HashTable *table = tcl::NamespaceCommandTable(ns);
        commands_.reserve(static_cast<size_t>(table->numEntries));
        Tcl_HashSearch search;
        for (Tcl_HashEntry *h = Tcl_FirstHashEntry(table, &search); h != nullptr; h = Tcl_NextHashEntry(&search)) {
            Tcl_Command cmd = tcl::CommandOfHashEntry(h);
            if ((ObjectOfCommand(cmd) != nullptr) != objectsOnly) {
                continue;
            }
            tcl::CommandPreserve(cmd);
            commands_.push_back(cmd);
            if (objectsOnly) {
                names_.push_back(std::string(ns->fullName) + "::" +
                                 static_cast<const char *>(Tcl_GetHashKey(table, h)));
            }
        }
    }
    CommandSnapshot(const CommandSnapshot &) = delete;
    CommandSnapshot &operator=(const CommandSnapshot &) = delete;
    ~CommandSnapshot()
    {
        for (Tcl_Command cmd : commands_) {
            tcl::CommandRelease(cmd);
        }
    }
    size_t size() const { return commands_.size(); }
    Tcl_Command command(size_t i) const { return commands_[i]; }
    const std::string &name(size_t i) const { return names_[i]; }

private:
    std::vector<Tcl_Command> commands_;
    std::vector<std::string> names_;
};

/* The class an instance of a class being torn down falls back on: a class
 * (a root among them, whose class was changed to this one) on ::ekvar::Class,
 * so that it stays a class with its creation methods; any other object on
 * ::ekvar::Object. */
EkvarClass *FallbackClass(EkvarRuntimeState *rs, EkvarClass *gone, EkvarObject *inst)
{
    return (IsClass(inst) && gone != rs->theClass) ? rs->theClass : rs->theObject;
}

/* Method bodies run in the namespace of their owner's command (see
 * MakeMethodProc); methods that outlive that command run in their own
 * namespace from then on, for Tcl would find a freed command there. */
void DetachMethodsFromCommand(Tcl_Namespace *ns, Tcl_Command ownerCmd)
{
    if (ns == nullptr) {
        return;
    }
    Tcl_HashTable *table = tcl::NamespaceCommandTable(ns);
    Tcl_HashSearch search;
    for (Tcl_HashEntry *h = Tcl_FirstHashEntry(table, &search); h != nullptr; h = Tcl_NextHashEntry(&search)) {
        Tcl_Command method = tcl::OriginalCommand(tcl::CommandOfHashEntry(h));
        Proc *proc = tcl::ProcOfCommand(method);
        if (proc != nullptr && tcl::ProcCommand(proc) == ownerCmd) {
            tcl::SetProcCommand(proc, method);
        }
    }
}

void ResetOrders(EkvarObject *obj)
{
    obj->flags &= ~(OBJ_MIXIN_ORDER_CURRENT | OBJ_FILTER_ORDER_CURRENT);
    MixinResetOrder(obj);
    FilterResetOrder(obj);
}

} // namespace

/*
 * An object destroyed while methods of it run keeps its command until the
 * last of them returns (PopMethodFrameSlowly deletes it then); its children
 * go at once.
 */
void DeleteOrDeferObjectCommand(Tcl_Interp *interp, EkvarObject *obj)
{
    if (MarkObjectEntriesDestroyed(interp, obj) == 0) {
        DeleteObjectCommandNow(interp, obj);
    } else if (obj->interp != nullptr && NamespaceOf(obj) != nullptr) {
        DestroyChildObjects(interp, NamespaceOf(obj));
    }
}

void DeleteObjectCommandNow(Tcl_Interp *interp, EkvarObject *obj)
{
    KeepObjectName(obj);
    Tcl_Command cmd = obj->command;
    obj->command = nullptr;
    /* A second deletion would run the deletion callback once more when Tcl
     * has lost its own mark of the deletion under way (delete traces can). */
    if (obj->interp != nullptr && cmd != nullptr && !(obj->flags & OBJ_COMMAND_DELETING)) {
        Tcl_DeleteCommandFromToken(interp, cmd);
    }
}

int InvokeDestroyMethod(EkvarObject *obj, Tcl_Interp *interp)
{
    EkvarRuntimeState *rs = State(interp);
    if (rs->exitPhase >= EXIT_TEARDOWN) {
        return TCL_OK;
    }
    if (!rs->callDestroy) {
        MarkDestroyStarted(obj);
        return TCL_ERROR;
    }
    if (obj->flags & OBJ_DESTROY_STARTED) {
        return TCL_OK;
    }
    RecordRef hold(obj);
    int result = InvokeMethodByName(obj, interp, GlobalName(rs, NAME_DESTROY), 2, nullptr, 0);
    if (result != TCL_OK) {
        ReportDestroyError(interp, obj);
        if (++rs->destroyErrorCount > kDestroyErrorLimit) {
            /* Taken as an endless loop: from now on objects go without destroy. */
            if (MayWriteStderr(interp)) {
                std::fputs("too many destroy errors occured. Endless loop?\n", stderr);
            }
            rs->callDestroy = 0;
        }
    } else if (rs->destroyErrorCount > 0) {
        rs->destroyErrorCount--;
    }
    return result;
}

/* Traces of the variables may destroy the namespace's object: the namespace
 * stays until the end, the caller must check its object after the call. */
void DeleteNamespaceContents(Tcl_Interp *interp, Tcl_Namespace *ns)
{
    tcl::NamespaceHold hold(ns);
    tcl::ResetNamespaceVariables(interp, ns);
    CommandSnapshot methods(ns, false);
    for (size_t i = 0; i < methods.size(); i++) {
        if (CommandIsLive(methods.command(i))) {
            ForgetMethodOnStack(interp, methods.command(i));
        }
    }
}

void DestroyChildObjects(Tcl_Interp *interp, Tcl_Namespace *ns)
{
    EkvarRuntimeState *rs = State(interp);
    tcl::NamespaceHold holdNamespace(ns); /* delete traces of the imports may delete it */
    Tcl_ForgetImport(interp, ns, "*");
    CommandSnapshot children(ns, true);
    for (size_t i = 0; i < children.size(); i++) {
        if (!CommandIsLive(children.command(i))) {
            continue;
        }
        EkvarObject *child = FindObjectByName(interp, children.name(i).c_str());
        if (child == nullptr) {
            continue;
        }
        RecordRef holdChild(child);
        if (rs->exitPhase >= EXIT_TEARDOWN) {
            if (IsClass(child)) {
                ClassDeleteCallback(child);
            } else {
                ObjectDeleteCallback(child);
            }
        } else if (child->interp != nullptr && child->command != nullptr && !(child->flags & OBJ_DESTROY_STARTED)) {
            if (InvokeDestroyMethod(child, interp) != TCL_OK) {
                MarkDestroyStarted(child);
                if (child->interp != nullptr) {
                    DeleteOrDeferObjectCommand(interp, child);
                }
            }
        }
    }
}

void ReleasePrivateVars(Tcl_Interp *interp, EkvarObject *obj)
{
    Tcl_HashTable *table = obj->privateVars;
    if (table == nullptr) {
        return;
    }
    obj->privateVars = nullptr;
    if (PrivateVarTableInUse(interp, table)) {
        /* Frames still show it; the last of them frees it when popped. */
        tcl::ClearVarTable(interp, table);
    } else {
        tcl::DeleteVarTable(interp, table);
    }
}

void CleanupObject(Tcl_Interp *interp, EkvarObject *obj, bool soft)
{
    EkvarRuntimeState *rs = State(interp);
    if (obj != rs->theObject && obj != rs->theClass && !soft) {
        RemoveInstance(obj, obj->cls);
    }
    /* Type checks go quietly, before the traces of the variables run. */
    if (NamespaceOf(obj) != nullptr && !tcl::NamespaceIsDying(NamespaceOf(obj))) {
        DropTypeChecks(interp, tcl::NamespaceVarTable(NamespaceOf(obj)));
    }
    DropTypeChecks(interp, obj->privateVars);
    if (NamespaceOf(obj) != nullptr) {
        DeleteNamespaceContents(interp, NamespaceOf(obj));
    }
    /* The traces of those variables may have destroyed the object and with
     * it the namespace: asked again. */
    if (NamespaceOf(obj) != nullptr) {
        DestroyChildObjects(interp, NamespaceOf(obj));
    }
    ReleasePrivateVars(interp, obj);
    ResetOrders(obj);
    if (obj->extras != nullptr) {
        FreeAssertionStore(obj->extras->assertions);
        obj->extras->assertions = nullptr;
        if (obj->extras->nonposArgsTable != nullptr) {
            FreeNonposArgsTable(obj->extras->nonposArgsTable);
            obj->extras->nonposArgsTable = nullptr;
        }
        if (!soft) {
            CmdListFree(&obj->extras->filters, true);
            CmdListFree(&obj->extras->mixins, true);
            DiscardObjectExtras(obj);
        }
    }
}

void CleanupClass(Tcl_Interp *interp, EkvarClass *cl, bool soft)
{
    EkvarRuntimeState *rs = State(interp);
    if (cl->classExtras != nullptr) {
        CmdListFree(&cl->classExtras->instmixins, true);
        ResetMixinOrders(interp, cl);
        CmdListFree(&cl->classExtras->instfilters, true);
        ResetFilterOrders(interp, cl);
        FilterRemoveDefinedIn(cl, cl);
        FreeAssertionStore(cl->classExtras->assertions);
        cl->classExtras->assertions = nullptr;
    }
    if (cl->methodNs != nullptr) {
        /* Delete traces of the imports and unset traces may delete it. */
        Tcl_Namespace *methodNs = cl->methodNs;
        tcl::NamespaceHold hold(methodNs);
        Tcl_ForgetImport(interp, methodNs, "*");
        DeleteNamespaceContents(interp, methodNs);
        DestroyChildObjects(interp, methodNs);
    }
    if (!soft) {
        if (cl != rs->theObject) {
            /* Every instance moves, also one whose teardown is under way
             * further up the C stack: this record may be freed before that
             * teardown takes the instance out of its class. */
            std::vector<EkvarObject *> moved;
            for (EkvarObject *inst = cl->instances.first; inst != nullptr; inst = inst->nextInstance) {
                if (inst != cl) {
                    moved.push_back(inst);
                }
            }
            for (EkvarObject *inst : moved) {
                AddInstance(inst, FallbackClass(rs, cl, inst));
                ResetOrders(inst);
            }
        }
        /* Left empty: other records may still look at it. */
        ClearInstances(cl);
    }
    if (cl->instNonposArgsTable != nullptr) {
        FreeNonposArgsTable(cl->instNonposArgsTable);
        cl->instNonposArgsTable = nullptr;
    }
    if (cl->parameters != nullptr) {
        Tcl_DecrRefCount(cl->parameters);
        cl->parameters = nullptr;
    }
    if (cl->classExtras != nullptr) {
        if (cl->classExtras->parameterClass != nullptr) {
            Tcl_DecrRefCount(cl->classExtras->parameterClass);
        }
        Free(cl->classExtras);
        cl->classExtras = nullptr;
    }
    if (!soft) {
        DropPrecedenceCaches(cl);
        while (cl->subClasses != nullptr) {
            EkvarClass *sub = cl->subClasses->cls;
            RemoveSuperclass(sub, cl);
            if (sub->superClasses == nullptr && cl != rs->theObject) {
                AddSuperclass(sub, rs->theObject);
            }
        }
        while (cl->superClasses != nullptr) {
            RemoveSuperclass(cl, cl->superClasses->cls);
        }
    }
}

/* Whether the teardown of an object can run a script, which could change the
 * interpreter's result and error information: its destroy method is still to
 * be called, it has a namespace (whose variables, commands or children may
 * run scripts as they go), or a trace watches one of its private
 * variables. */
bool TeardownMayRunScripts(EkvarObject *obj)
{
    return !(obj->flags & OBJ_DESTROY_STARTED) || NamespaceOf(obj) != nullptr
           || (obj->privateVars != nullptr && tcl::VarTableHasTraces(obj->privateVars));
}

void ObjectDeleteCallback(ClientData cd) noexcept
try {
    EkvarObject *obj = static_cast<EkvarObject *>(cd);
    if (obj == nullptr || obj->interp == nullptr) {
        return;
    }
    obj->flags |= OBJ_COMMAND_DELETING;
    KeepObjectName(obj);
    Tcl_Interp *interp = obj->interp;
    obj->interp = nullptr;
    if (Tcl_InterpDeleted(interp)) {
        return;
    }
    Tcl_Command cmd = obj->command; /* NULL when Tcl is deleting it for us */
    if (cmd != nullptr) {
        tcl::CommandPreserve(cmd); /* scripts below may delete it */
    }
    /* Tcl deletes commands in the middle of other work: the scripts run from
     * here (destroy methods, traces) report their failures themselves and
     * leave no result behind. */
    std::optional<KeptInterpState> kept;
    if (TeardownMayRunScripts(obj)) {
        kept.emplace(interp);
    }
    if (!(obj->flags & OBJ_DESTROY_STARTED)) {
        InvokeDestroyMethod(obj, interp);
        obj->command = nullptr;
    }
    CleanupObject(interp, obj, false);
    while (MixinStackOf(obj) != nullptr) {
        PopMixinChain(obj);
    }
    while (FilterStackOf(obj) != nullptr) {
        PopFilterChain(obj);
    }
    /* A command that Tcl is not deleting right now (a teardown called
     * directly) must not run this callback once more later. */
    if (cmd != nullptr) {
        if (tcl::CommandEpoch(cmd) == 0 && !tcl::CommandIsBeingDeleted(cmd) && tcl::CommandDeleteData(cmd) == obj) {
            tcl::ClearCommandDeleteProc(cmd);
        }
        tcl::CommandRelease(cmd);
    }
    if (NamespaceOf(obj) != nullptr) {
        Tcl_Namespace *ns = NamespaceOf(obj);
        SetNamespace(obj, nullptr);
        DeleteObjectNamespace(interp, ns);
    }
    DiscardObjectExtras(obj);
    obj->flags |= OBJ_TORN_DOWN;
    obj->command = nullptr;
    Tcl_Obj *name = obj->nameObj;
    obj->nameObj = nullptr;
    Tcl_DecrRefCount(name);
    ReleaseObjectRecord(obj);
} catch (...) {
    PanicOnCaughtException();
}

/* The class keeps its interpreter while its destroy method runs, so that a
 * second deletion of its command is told apart by OBJ_COMMAND_DELETING. */
void ClassDeleteCallback(ClientData cd) noexcept
try {
    EkvarClass *cl = static_cast<EkvarClass *>(cd);
    if (cl == nullptr || cl->interp == nullptr || (cl->flags & OBJ_COMMAND_DELETING)) {
        return;
    }
    KeepObjectName(cl);
    Tcl_Interp *interp = cl->interp;
    if (Tcl_InterpDeleted(interp)) {
        cl->interp = nullptr;
        return;
    }
    EkvarRuntimeState *rs = State(interp);
    if (IsRootClass(rs, cl) && rs->exitPhase < EXIT_ROOTS) {
        /* Tcl deleted a root class's command (with its namespace, say), even
         * while the exit tears the other records down: every other record
         * refers to the root, so it stays until the exit's last step, and
         * so do its methods. */
        if (cl->command != nullptr) {
            DetachMethodsFromCommand(cl->methodNs, cl->command);
            DetachMethodsFromCommand(NamespaceOf(cl), cl->command);
        }
        cl->command = nullptr;
        return;
    }
    cl->flags |= OBJ_COMMAND_DELETING;
    KeptInterpState kept(interp); /* as for objects */
    if (!(cl->flags & OBJ_DESTROY_STARTED)) {
        InvokeDestroyMethod(cl, interp);
        /* Its destroy ran once; the object part does not call it again. */
        MarkDestroyStarted(cl);
    }
    /* While its parts go, the class counts as dead (IsAlive): the scripts
     * that its clean-up runs (variable traces, the destroy methods of the
     * objects in its method namespace) can neither make instances of it nor
     * have alloc use it.  The object part below needs the interpreter. */
    cl->interp = nullptr;
    CleanupClass(interp, cl, false);
    Tcl_Namespace *methodNs = cl->methodNs;
    cl->methodNs = nullptr;
    cl->interp = interp;
    if (methodNs == nullptr) {
        ObjectDeleteCallback(cl);
        return;
    }
    /* The object part runs scripts that may delete the method namespace;
     * the record no longer names it, so it is held until deleted here. */
    tcl::NamespaceHold hold(methodNs);
    ObjectDeleteCallback(cl);
    methodNs->clientData = nullptr;
    DeleteObjectNamespace(interp, methodNs);
} catch (...) {
    PanicOnCaughtException();
}

/* ---- methods ---- */

/* destroy asks the object's class to destroy it, inside Tcl's non-recursive
 * engine: an instdestroy of the class can yield. */
int DestroyMethodNR(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    EkvarObject *obj = Receiver(cd);
    if (obj == nullptr || obj->cls == nullptr || obj->nameObj == nullptr) {
        return EkvarObjErrType(interp, objv[0], "Object");
    }
    ObjVector words(objc);
    words[0] = obj->nameObj;
    for (int i = 1; i < objc; i++) {
        words[i] = objv[i];
    }
    return CallMethodNR(obj->cls, interp, GlobalName(interp, NAME_INSTDESTROY), objc, words.data(), 0);
}

int DestroyMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return Tcl_NRCallObjProc(interp, DestroyMethodNR, cd, objc, objv);
}

int InstDestroyMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    EkvarClass *cl = AsClass(Receiver(cd));
    if (cl == nullptr) {
        return EkvarObjErrType(interp, objv[0], "Class");
    }
    if (objc < 2) {
        return EkvarObjErrArgCnt(interp, cl->nameObj, "instdestroy <obj/cl>");
    }
    EkvarObject *obj = nullptr;
    if (ObjectFromValue(interp, objv[1], &obj) != TCL_OK) {
        return EkvarVarErrMsg(interp, "Can't destroy object ", Tcl_GetString(objv[1]), " that does not exist.",
                              nullptr);
    }
    EkvarRuntimeState *rs = State(interp);
    if (IsRootClass(rs, obj) && rs->exitPhase == EXIT_RUNNING) {
        return RefuseRootClass(interp, "destroy", obj);
    }
    MarkDestroyStarted(obj);
    rs->destroyedDuringCall = 1;
    /* The destroy methods of the exit only mark; a root destroyed during the
     * exit is deleted by the exit's last step alone. */
    if (rs->exitPhase != EXIT_DESTROYING && !IsRootClass(rs, obj)) {
        DeleteOrDeferObjectCommand(interp, obj);
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

/* Variable traces and the destroy methods of children run during the clean-up
 * and may destroy the object: it is not made up again then, and the caller
 * must check the object after the call. */
namespace {
/* The objects whose clean-up runs right now, in this thread. */
thread_local std::vector<EkvarObject *> *objectsInCleanup EKVAR_INITIAL_EXEC = nullptr;

/* Marks an object as in clean-up for the holder's lifetime. */
class CleanupUnderWay {
public:
    explicit CleanupUnderWay(EkvarObject *obj) : obj_(obj) { Objects().push_back(obj); }
    CleanupUnderWay(const CleanupUnderWay &) = delete;
    CleanupUnderWay &operator=(const CleanupUnderWay &) = delete;
    ~CleanupUnderWay()
    {
        std::vector<EkvarObject *> &objects = Objects();
        objects.erase(std::find(objects.begin(), objects.end(), obj_));
    }
    static bool Running(EkvarObject *obj)
    {
        std::vector<EkvarObject *> &objects = Objects();
        return std::find(objects.begin(), objects.end(), obj) != objects.end();
    }

private:
    static std::vector<EkvarObject *> &Objects() { return PerThread(objectsInCleanup); }

    EkvarObject *obj_;
};
} // namespace

int CleanupMethod(ClientData cd, Tcl_Interp *interp, int, Tcl_Obj *const objv[])
{
    EkvarObject *obj = ObjectReceiver(cd, interp, objv[0]);
    if (obj == nullptr) {
        return TCL_ERROR;
    }
    EkvarRuntimeState *rs = State(interp);
    if (IsRootClass(rs, obj)) {
        /* It would take the built-in methods and all relations with it. */
        return RefuseRootClass(interp, "cleanup", obj);
    }
    if (CleanupUnderWay::Running(obj)) {
        /* A trace of the clean-up asks for another one (a re-creation, say):
         * it would fill the tables the running one empties. */
        return KindError(interp, "DESTROYED", "can't clean up ", ObjectName(obj), ": its clean-up is running", nullptr);
    }
    Tcl_GetString(obj->nameObj);
    RecordRef hold(obj);
    CleanupUnderWay underWay(obj);
    bool soft = (obj->flags & OBJ_RECREATING) && rs->softRecreate;
    EkvarClass *cl = AsClass(obj);
    /* The clean-up takes the object out of its class first and then destroys
     * its children, which may be that very class: held, it is known dead. */
    RecordRef holdClass(obj->cls);
    CleanupObject(interp, obj, soft);
    if (IsAlive(obj)) {
        EkvarClass *home = (obj->cls != nullptr && IsAlive(obj->cls)) ? obj->cls : rs->theObject;
        InitObjectFields(interp, obj, home, NamespaceOf(obj), soft);
    }
    if (cl != nullptr && IsAlive(cl)) {
        CleanupClass(interp, cl, soft);
        if (IsAlive(cl)) {
            InitClassFields(interp, cl, cl->methodNs, soft);
        }
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

namespace {
/* The object a volatile variable destroys when it is unset; holds the record. */
struct VolatileBinding {
    EkvarObject *object;
};

char *VolatileTrace(ClientData cd, Tcl_Interp *interp, const char *, const char *, int)
{
    VolatileBinding *binding = static_cast<VolatileBinding *>(cd);
    EkvarObject *obj = binding->object;
    EkvarRuntimeState *rs = State(interp);
    if (rs != nullptr && rs->exitPhase == EXIT_RUNNING) {
        if (IsAlive(obj) && obj->nameObj != nullptr) {
            SavedResult saved(interp);
            InvokeMethodByName(obj, interp, GlobalName(rs, NAME_DESTROY), 2, nullptr, 0);
            saved.restore();
        }
    }
    ReleaseObjectRecord(obj);
    Free(binding);
    return nullptr;
}

const char *NamespaceTail(const char *name)
{
    const char *tail = name;
    for (const char *p = name; *p != '\0'; p++) {
        if (p[0] == ':' && p[1] == ':') {
            tail = p + 2;
        }
    }
    return tail;
}
} // namespace

int VolatileMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    EkvarObject *obj = ObjectReceiver(cd, interp, objv[0]);
    if (obj == nullptr) {
        return TCL_ERROR;
    }
    if (objc != 1) {
        return EkvarObjErrArgCnt(interp, obj->nameObj, "volatile");
    }
    const char *tail = NamespaceTail(ObjectName(obj));
    VolatileBinding *binding = AllocZeroed<VolatileBinding>();
    binding->object = obj;
    int result = TCL_ERROR;
    {
        CallerVarFrame caller(interp);
        if (Tcl_SetVar2Ex(interp, tail, nullptr, obj->nameObj, 0) != nullptr) {
            result = Tcl_TraceVar2(interp, tail, nullptr, TCL_TRACE_UNSETS, Guarded<VolatileTrace>, binding);
        }
    }
    if (result != TCL_OK) {
        Free(binding);
        return result;
    }
    obj->refCount++;
    Tcl_ResetResult(interp);
    return TCL_OK;
}

} // namespace ekvar

extern "C" {

int EkvarDeleteObject(Tcl_Interp *interp, EkvarObject *obj)
{
    return ekvar::InvokeMethodByName(obj, interp, ekvar::GlobalName(interp, NAME_DESTROY), 2, nullptr, 0);
}

int EkvarDeleteClass(Tcl_Interp *interp, EkvarClass *cl)
{
    return ekvar::InvokeMethodByName(cl, interp, ekvar::GlobalName(interp, NAME_DESTROY), 2, nullptr, 0);
}

} // extern "C"
