/*
 * exit.cpp --
 *
 *	Orderly shutdown when the process or the interpreter's thread ends: the
 *	user's exit handler, `destroy` for every object while all objects still
 *	exist (plain objects before classes), then the physical teardown,
 *	children before parents and subclasses before superclasses, and finally
 *	the release of the runtime state.
 */

#include <cstdio>

#include "core.h"
#include "tclinternals.h"

namespace ekvar {

namespace {

void ExitHandler(Tcl_Interp *interp);

void ThreadExitHandler(ClientData cd);

void ProcessExitHandler(ClientData cd)
{
    Tcl_DeleteThreadExitHandler(Guarded<ThreadExitHandler>, cd);
    ExitHandler(static_cast<Tcl_Interp *>(cd));
}

void ThreadExitHandler(ClientData cd)
{
    Tcl_DeleteExitHandler(Guarded<ProcessExitHandler>, cd);
    ExitHandler(static_cast<Tcl_Interp *>(cd));
}

void CollectObjects(Tcl_HashTable *names, EkvarClass *cl)
{
    Tcl_HashSearch search;
    for (Tcl_HashEntry *h = Tcl_FirstHashEntry(&cl->instances, &search); h != nullptr; h = Tcl_NextHashEntry(&search)) {
        EkvarObject *obj = reinterpret_cast<EkvarObject *>(Tcl_GetHashKey(&cl->instances, h));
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
    if (obj->ns == nullptr) {
        return false;
    }
    Tcl_HashTable *table = tcl::NamespaceCommandTable(obj->ns);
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
        if (cl == rs->theObject || cl == rs->theClass || cl->instances.numEntries != 0 || cl->subClasses != nullptr) {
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
    rs->exitPhase = 2;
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
    rs->exitPhase = 3;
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
    Free(rs);
}

void ExitHandler(Tcl_Interp *interp)
{
    EkvarRuntimeState *rs = State(interp);
    if (rs == nullptr) {
        Tcl_Release(interp);
        return;
    }
    int flags = tcl::ClearDeletedFlag(interp);
    bool rootsAlive = rs->theObject->command != nullptr && rs->theClass->command != nullptr;
    if (rootsAlive &&
        InvokeMethodByName(rs->theObject, interp, GlobalName(rs, NAME_EXIT_HANDLER), 2, nullptr, 0) != TCL_OK) {
        std::fprintf(stderr, "User defined exit handler contains errors!\nError in line %d: %s\nExecution interrupted.\n",
                     Tcl_GetErrorLine(interp), Tcl_GetStringResult(interp));
    }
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

    Tcl_HashTable names;
    Tcl_InitHashTable(&names, TCL_STRING_KEYS);
    CollectObjects(&names, rs->theClass);
    rs->exitPhase = 1;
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
    /* Destroy methods may have made objects: the teardown takes them too,
     * before the root classes they refer to. */
    Tcl_DeleteHashTable(&names);
    Tcl_InitHashTable(&names, TCL_STRING_KEYS);
    CollectObjects(&names, rs->theClass);
    FinalTeardown(interp, &names);
    RemoveShadows(interp);
    DeleteSystemNamespaces(interp, rs);
    FreeRuntimeState(interp, rs);
    Tcl_DeleteHashTable(&names);
    tcl::RestoreFlags(interp, flags);
    Tcl_Release(interp);
}

} // namespace

void RegisterExitHandlers(Tcl_Interp *interp)
{
    Tcl_Preserve(interp);
    Tcl_CreateThreadExitHandler(Guarded<ThreadExitHandler>, interp);
    Tcl_CreateExitHandler(Guarded<ProcessExitHandler>, interp);
}

} // namespace ekvar
