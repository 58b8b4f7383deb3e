/*
 * exit.cpp --
 *
 *	Orderly shutdown when the process or the interpreter's thread ends or
 *	the interpreter is deleted: the user's exit handler, `destroy` for
 *	every object while all objects still exist (plain objects before
 *	classes), then the physical teardown, children before parents and
 *	subclasses before superclasses, and finally the release of the runtime
 *	state.  A start-up that failed takes its records back the same way.
 */

#include <cstdio>

#include "boundary.h"
#include "errors.h"
#include "exit.h"
#include "callstack.h"
#include "coroutines.h"
#include "create.h"
#include "destroy.h"
#include "dispatch.h"
#include "hierarchy.h"
#include "state.h"
#include "objref.h"
#include "pool.h"
#include "shadow.h"
#include "records.h"
#include "tclinternals.h"

/* The client data of the three handlers that learn of an interpreter's end. */
struct EndWatch {
    Tcl_Interp *interp;
    Tcl_ThreadId thread;
};

namespace ekvar {

namespace {

void ShutDown(Tcl_Interp *interp);
void ShutDownWithoutScripts(Tcl_Interp *interp);

/*
 * When the process or the thread ends, Tcl itself runs no script of an
 * interpreter that nobody deleted.  A trusted interpreter gets its exit
 * handler and destroy methods all the same; a safe one does not: its parent
 * did not ask for its scripts to run then, at a moment when the parent may
 * be anywhere.  Its objects go without them.
 */
void EndOfInterpreterLife(Tcl_Interp *interp)
{
    if (Tcl_IsSafe(interp)) {
        ShutDownWithoutScripts(interp);
    } else {
        ShutDown(interp);
    }
}

/* An interpreter of another thread that still runs is not this thread's to
 * touch: the process ends without its shutdown. */
void ProcessExitHandler(ClientData cd)
{
    EndWatch *watch = static_cast<EndWatch *>(cd);
    if (watch->thread == Tcl_GetCurrentThread()) {
        EndOfInterpreterLife(watch->interp);
    }
}

void ThreadExitHandler(ClientData cd) { EndOfInterpreterLife(static_cast<EndWatch *>(cd)->interp); }

/* No limit concerns the system: the handler is there for its deletion. */
void IgnoreLimit(ClientData, Tcl_Interp *) {}

/*
 * Deleting an interpreter, Tcl drops its limit handlers before it deletes a
 * single variable, command or namespace; the callbacks of its data (those of
 * Tcl_CallWhenDeleted among them) come only after the global namespace was
 * emptied, too late for any destroy method.  So the deletion callback of a
 * limit handler shuts the system down while every object still exists and
 * no evaluation runs in the interpreter.  Tcl calls it as well when the
 * shutdown removes the handler; it frees the watch either way.
 */
void InterpreterDeleted(ClientData cd)
{
    EndWatch *watch = static_cast<EndWatch *>(cd);
    EkvarRuntimeState *rs = State(watch->interp);
    if (rs != nullptr && rs->endWatch == watch) {
        ShutDown(watch->interp);
    }
    Free(watch);
}

/* The first of the three events ends the watch, so that the shutdown runs
 * once and nothing that comes later (the exit of the process after the
 * deletion of the interpreter, say) finds the freed state. */
void StopWatching(Tcl_Interp *interp, EkvarRuntimeState *rs)
{
    EndWatch *watch = rs->endWatch;
    if (watch == nullptr) {
        return;
    }
    rs->endWatch = nullptr;
    Tcl_DeleteExitHandler(Guarded<ProcessExitHandler>, watch);
    Tcl_DeleteThreadExitHandler(Guarded<ThreadExitHandler>, watch);
    Tcl_LimitRemoveHandler(interp, TCL_LIMIT_COMMANDS, IgnoreLimit, watch);
}

void CollectObjects(Tcl_HashTable *names, EkvarClass *cl)
{
    for (EkvarObject *obj = cl->instances.first; obj != nullptr; obj = obj->nextInstance) {
        if (obj->nameObj == nullptr) {
            continue;
        }
        int isNew;
        Tcl_CreateHashEntry(names, ObjectName(obj), &isNew);
        if (isNew && IsClass(obj)) {
            CollectObjects(names, static_cast<EkvarClass *>(obj));
        }
    }
}

bool HasChildObjects(EkvarObject *obj)
{
    if (NamespaceOf(obj) == nullptr) {
        return false;
    }
    Tcl_HashTable *table = tcl::NamespaceCommandTable(NamespaceOf(obj));
    Tcl_HashSearch search;
    for (Tcl_HashEntry *h = Tcl_FirstHashEntry(table, &search); h != nullptr; h = Tcl_NextHashEntry(&search)) {
        if (ObjectOfCommand(tcl::CommandOfHashEntry(h)) != nullptr) {
            return true;
        }
    }
    return false;
}

/* Deletes the command of the object named by the entry; false when it stays. */
bool DeleteNamedObject(Tcl_Interp *interp, Tcl_HashEntry *entry, bool classes)
{
    EkvarRuntimeState *rs = State(interp);
    const char *name = static_cast<const char *>(Tcl_GetHashKey(entry->tablePtr, entry));
    EkvarObject *obj = FindObjectByName(interp, name);
    if (obj == nullptr || IsClass(obj) != classes || HasChildObjects(obj)) {
        return false;
    }
    if (classes) {
        EkvarClass *cl = static_cast<EkvarClass *>(obj);
        if (cl == rs->theObject || cl == rs->theClass || HasInstances(cl) || cl->subClasses != nullptr) {
            return false;
        }
    }
    if (obj->command != nullptr) {
        Tcl_DeleteCommandFromToken(interp, obj->command);
    }
    Tcl_DeleteHashEntry(entry);
    return true;
}

int DeletePass(Tcl_Interp *interp, Tcl_HashTable *names, bool classes)
{
    int deleted = 0;
    Tcl_HashSearch search;
    for (Tcl_HashEntry *h = Tcl_FirstHashEntry(names, &search); h != nullptr; h = Tcl_NextHashEntry(&search)) {
        if (DeleteNamedObject(interp, h, classes)) {
            deleted++;
        }
    }
    return deleted;
}

/* A root whose class a script changed to a metaclass of its own becomes an
 * instance of ::ekvar::Class again, so that the passes below find that
 * metaclass without instances and delete it before the roots. */
void ReturnRootsToTheClass(EkvarRuntimeState *rs)
{
    for (EkvarClass *root : {rs->theObject, rs->theClass}) {
        if (root->cls != rs->theClass) {
            RemoveInstance(root, root->cls);
            AddInstance(root, rs->theClass);
        }
    }
}

/* Through the deletion of its command, or directly when a script had Tcl
 * delete that command before (the record stayed for this step). */
void TearDownRoot(Tcl_Interp *interp, EkvarClass *root)
{
    if (root->command != nullptr) {
        Tcl_DeleteCommandFromToken(interp, root->command);
    } else {
        ClassDeleteCallback(root);
    }
}

/* The roots go last, here alone: deletion callbacks spare them before. */
/*
 * What the ordered passes left (objects with children the passes could not
 * reach first, a class living inside one of its instances) goes now, while
 * the root classes it refers to still exist; otherwise the deletion of the
 * system's namespaces would tear it down after them.
 */
void TearDownLeftovers(Tcl_Interp *interp, EkvarRuntimeState *rs)
{
    constexpr int kMaximumSweeps = 100;
    for (int sweep = 0; sweep < kMaximumSweeps; sweep++) {
        Tcl_HashTable names;
        Tcl_InitHashTable(&names, TCL_STRING_KEYS);
        CollectObjects(&names, rs->theClass);
        int deleted = 0;
        Tcl_HashSearch search;
        for (Tcl_HashEntry *h = Tcl_FirstHashEntry(&names, &search); h != nullptr; h = Tcl_NextHashEntry(&search)) {
            EkvarObject *obj = FindObjectByName(interp, static_cast<const char *>(Tcl_GetHashKey(&names, h)));
            if (obj == nullptr || IsRootClass(rs, obj) || obj->command == nullptr) {
                continue;
            }
            Tcl_DeleteCommandFromToken(interp, obj->command);
            deleted++;
        }
        Tcl_DeleteHashTable(&names);
        if (deleted == 0) {
            return;
        }
    }
}

void FinalTeardown(Tcl_Interp *interp, Tcl_HashTable *names)
{
    EkvarRuntimeState *rs = State(interp);
    rs->exitPhase = EXIT_TEARDOWN;
    ReturnRootsToTheClass(rs);
    int classesDeleted;
    do {
        while (DeletePass(interp, names, false) > 0) {
        }
        classesDeleted = DeletePass(interp, names, true);
    } while (classesDeleted > 0);
    TearDownLeftovers(interp, rs);
    rs->callDestroy = 0;

    EkvarClass *object = rs->theObject;
    EkvarClass *klass = rs->theClass;
    RemoveSuperclass(klass, object);
    RemoveInstance(klass, klass);
    RemoveInstance(object, klass);
    rs->exitPhase = EXIT_ROOTS;
    RecordRef holdClass(klass); /* scripts run by the first teardown may delete it */
    TearDownRoot(interp, object);
    rs->theObject = nullptr;
    if (IsAlive(klass)) {
        TearDownRoot(interp, klass);
    }
    rs->theClass = nullptr;
}

/* The system's commands go with its namespaces: no script that runs later
 * in this interpreter (an event, an exit handler of another package) can
 * reach them once the runtime state is freed. */
void DeleteSystemNamespaces(Tcl_Interp *interp, EkvarRuntimeState *rs)
{
    for (const char *name : {"::ekvar::fakeNS", "::ekvar::classes", "::ekvar"}) {
        if (Tcl_Namespace *ns = Tcl_FindNamespace(interp, name, nullptr, TCL_GLOBAL_ONLY)) {
            if (ns->clientData == rs) {
                ns->deleteProc = nullptr;
                ns->clientData = nullptr;
            }
            Tcl_DeleteNamespace(ns);
        }
    }
    rs->fakeNs = nullptr;
    rs->ekvarNs = nullptr;
    rs->classesNs = nullptr;
}

void FreeRuntimeState(Tcl_Interp *interp, EkvarRuntimeState *rs)
{
    for (Tcl_Obj *name : *rs->globalNames) {
        Tcl_DecrRefCount(name);
    }
    Free(rs->globalNames);
    for (Tcl_Obj *name : rs->optionNames) {
        if (name != nullptr) {
            Tcl_DecrRefCount(name);
        }
    }
    FreeNameCounter(&rs->newNameCounter);
    Tcl_Namespace *rootMethods = Tcl_FindNamespace(interp, kRootMethodsNamespace, nullptr, TCL_GLOBAL_ONLY);
    for (Tcl_Namespace *ns : {rs->fakeNs, rs->ekvarNs, rs->classesNs, rootMethods}) {
        if (ns != nullptr && ns->clientData == rs) {
            ns->deleteProc = nullptr;
            ns->clientData = nullptr;
        }
    }
    Tcl_GetGlobalNamespace(interp)->clientData = nullptr;
    Tcl_DeleteAssocData(interp, kStateKey);
    FreeLarge(rs);
}

void RunUserExitHandler(Tcl_Interp *interp, EkvarRuntimeState *rs)
{
    bool rootsAlive = rs->theObject->command != nullptr && rs->theClass->command != nullptr;
    if (rootsAlive &&
        InvokeMethodByName(rs->theObject, interp, GlobalName(rs, NAME_EXIT_HANDLER), 2, nullptr, 0) != TCL_OK &&
        MayWriteStderr(interp)) {
        std::fprintf(stderr, "User defined exit handler contains errors!\nError in line %d: %s\nExecution interrupted.\n",
                     Tcl_GetErrorLine(interp), Tcl_GetStringResult(interp));
    }
}

/* The process may end in the middle of methods (exit called in one): the
 * coroutines holding suspended methods are deleted, then the entries of the
 * running methods and Tcl's call frames above the global one are popped. */
void AbandonRunningMethods(Tcl_Interp *interp, EkvarRuntimeState *rs)
{
    DeleteSuspendingCoroutines(interp);
    while (rs->top > rs->stack) {
        PopMethodFrame(interp);
    }
    while (tcl::CurrentFrame(interp) != tcl::GlobalFrame(interp)) {
        /* Popping a frame frees its variable table: an object's own table
         * stays with the object, whose teardown frees it. */
        Tcl_CallFrame *frame = tcl::CurrentFrame(interp);
        if (tcl::FrameShowsObjectVars(frame, &rs->fakeProc)) {
            tcl::DetachFrameLocals(frame);
        }
        tcl::PopFrame(interp);
    }
}

/* Every object gets its destroy method while all objects still exist,
 * plain objects first; the methods only mark what they destroy. */
void CallDestroyMethods(Tcl_Interp *interp, EkvarRuntimeState *rs)
{
    Tcl_HashTable names;
    Tcl_InitHashTable(&names, TCL_STRING_KEYS);
    CollectObjects(&names, rs->theClass);
    rs->exitPhase = EXIT_DESTROYING;
    Tcl_HashSearch search;
    for (Tcl_HashEntry *h = Tcl_FirstHashEntry(&names, &search); h != nullptr; h = Tcl_NextHashEntry(&search)) {
        EkvarObject *obj = FindObjectByName(interp, static_cast<const char *>(Tcl_GetHashKey(&names, h)));
        if (obj != nullptr && !(obj->flags & (OBJ_DESTROY_STARTED | OBJ_IS_CLASS))) {
            InvokeDestroyMethod(obj, interp);
        }
    }
    for (Tcl_HashEntry *h = Tcl_FirstHashEntry(&names, &search); h != nullptr; h = Tcl_NextHashEntry(&search)) {
        EkvarClass *cl = FindClassByName(interp, static_cast<const char *>(Tcl_GetHashKey(&names, h)));
        if (cl != nullptr && !(cl->flags & OBJ_DESTROY_STARTED)) {
            InvokeDestroyMethod(cl, interp);
        }
    }
    Tcl_DeleteHashTable(&names);
}

/* Removes every record, puts the wrapped Tcl commands back, deletes the
 * system's namespaces and frees the runtime state.  The names are collected
 * afresh: destroy methods may have made objects, which go too, before the
 * root classes they refer to. */
void TearDownSystem(Tcl_Interp *interp, EkvarRuntimeState *rs)
{
    Tcl_HashTable names;
    Tcl_InitHashTable(&names, TCL_STRING_KEYS);
    CollectObjects(&names, rs->theClass);
    /* ... and may have left methods suspended in coroutines. */
    DeleteSuspendingCoroutines(interp);
    FinalTeardown(interp, &names);
    Tcl_DeleteHashTable(&names);
    RemoveShadows(interp);
    RemoveCoroutineHooks(interp);
    DeleteSystemNamespaces(interp, rs);
    FreeRuntimeState(interp, rs);
}

/*
 * Scripts run even when Tcl is deleting the interpreter: its "deleted" bit
 * is cleared meanwhile.  The interpreter is held, so that a script that
 * deletes it during the shutdown at an exit (through an alias into its
 * parent) leaves the deletion to the end of the shutdown; scripts in it
 * fail from then on.
 */
void ShutDown(Tcl_Interp *interp)
{
    EkvarRuntimeState *rs = State(interp);
    StopWatching(interp, rs);
    Tcl_Preserve(interp);
    int flags = tcl::ClearDeletedFlag(interp);
    RunUserExitHandler(interp, rs);
    AbandonRunningMethods(interp, rs);
    CallDestroyMethods(interp, rs);
    TearDownSystem(interp, rs);
    tcl::RestoreFlags(interp, flags);
    Tcl_Release(interp);
}

/* The records go as after a failed start-up, with no destroy method; the
 * "deleted" bit keeps Tcl from running any trace script meanwhile. */
void ShutDownWithoutScripts(Tcl_Interp *interp)
{
    EkvarRuntimeState *rs = State(interp);
    StopWatching(interp, rs);
    Tcl_Preserve(interp);
    int flags = tcl::SetDeletedFlag(interp);
    AbandonRunningMethods(interp, rs);
    rs->callDestroy = 0;
    TearDownSystem(interp, rs);
    tcl::ReplaceFlags(interp, flags);
    Tcl_Release(interp);
}

} // namespace

void RegisterExitHandlers(Tcl_Interp *interp)
{
    EndWatch *watch = AllocZeroed<EndWatch>();
    watch->interp = interp;
    watch->thread = Tcl_GetCurrentThread();
    State(interp)->endWatch = watch;
    /* Tcl runs a thread's exit handlers last registered first: the pools'
     * handler frees their memory after this shutdown gave the records back. */
    PrepareThreadPools();
    Tcl_CreateThreadExitHandler(Guarded<ThreadExitHandler>, watch);
    Tcl_CreateExitHandler(Guarded<ProcessExitHandler>, watch);
    Tcl_LimitAddHandler(interp, TCL_LIMIT_COMMANDS, IgnoreLimit, watch, Guarded<InterpreterDeleted>);
}

/*
 * A start-up that failed takes back all it built, so that nothing of the
 * system stays in the interpreter and a later load starts afresh.  The
 * records go without destroy methods, which a system only partly built
 * cannot run; the start-up's error stays the result.
 */
int AbandonStartup(Tcl_Interp *interp)
{
    EkvarRuntimeState *rs = State(interp);
    StopWatching(interp, rs);
    Tcl_InterpState error = Tcl_SaveInterpState(interp, TCL_ERROR);
    TearDownSystem(interp, rs);
    return Tcl_RestoreInterpState(interp, error);
}

} // namespace ekvar
