/*
 * construct.cpp --
 *
 *	Making object and class records: the constructors behind `alloc` and
 *	start-up with the object command each record gets, the parent
 *	namespace of a new object, the field initialisers that clean-up and
 *	re-creation reuse, and the method `noinit`, which spares a new object
 *	its init.
 */

#include <string>

#include "construct.h"
#include "callstack.h"
#include "cmdlist.h"
#include "destroy.h"
#include "dispatch.h"
#include "errors.h"
#include "hierarchy.h"
#include "methods.h"
#include "objref.h"
#include "pool.h"
#include "state.h"
#include "values.h"
#include "records.h"
#include "tclinternals.h"

namespace ekvar {

namespace {
/* A parent object holds its children in its namespace; when it cannot have
 * one, the child's creation reports the missing namespace instead. */
void GiveNamespace(Tcl_Interp *interp, EkvarObject *obj)
{
    if (EnsureObjectNamespace(interp, obj) == nullptr) {
        Tcl_ResetResult(interp);
    }
}

/* An object named like the namespace gets it as its own namespace. */
void AdoptNamespaceOfParentObject(Tcl_Interp *interp, Tcl_Namespace *ns)
{
    Tcl_Command cmd = tcl::CommandNamedLikeNamespace(interp, ns);
    if (cmd == nullptr || !IsObjectCommand(cmd)) {
        return;
    }
    GiveNamespace(interp, static_cast<EkvarObject *>(tcl::CommandObjClientData(cmd)));
}

/* The parent of a name without a namespace of that name: an object of that
 * name gets its namespace, otherwise the unknown hook may create it. */
int MakeMissingParent(Tcl_Interp *interp, const char *parent)
{
    if (EkvarObject *obj = FindObjectByName(interp, parent)) {
        GiveNamespace(interp, obj);
        return 1;
    }
    EkvarRuntimeState *rs = State(interp);
    ObjRef parentName(Tcl_NewStringObj(parent, -1));
    Tcl_Obj *words[3] = {rs->theClass->nameObj, GlobalName(rs, NAME_UNKNOWN_HOOK), parentName};
    if (Tcl_EvalObjv(interp, 3, words, 0) != TCL_OK) {
        return 0;
    }
    if (EkvarObject *obj = FindObjectByName(interp, parent)) {
        GiveNamespace(interp, obj);
    }
    return tcl::FindNamespaceByFullName(interp, parent) != nullptr ? 1 : 0;
}
} // namespace

int EnsureParentNamespace(Tcl_Interp *interp, const char *name, int length)
{
    int end = length - 2;
    while (end >= 0 && !(name[end] == ':' && name[end + 1] == ':')) {
        end--;
    }
    if (end <= 0) {
        return 1;
    }
    Tcl_DString parent;
    Tcl_DStringInit(&parent);
    Tcl_DStringAppend(&parent, name, end);
    int result = 1;
    if (Tcl_Namespace *ns = tcl::FindNamespaceByFullName(interp, Tcl_DStringValue(&parent))) {
        AdoptNamespaceOfParentObject(interp, ns);
    } else {
        result = MakeMissingParent(interp, Tcl_DStringValue(&parent));
    }
    Tcl_DStringFree(&parent);
    return result;
}

namespace {
Tcl_Command FindCommandOfName(Tcl_Interp *interp, const char *name)
{
    return (name[0] == ':' && name[1] == ':') ? tcl::FindCommandByFullName(interp, name)
                                              : Tcl_FindCommand(interp, name, nullptr, TCL_GLOBAL_ONLY);
}

/*
 * Deletes the command that has the name of a new record, so that its
 * deletion (the old object's destroy method, delete traces) runs before the
 * new command exists: Tcl, replacing a command, discards without its delete
 * callback any command that such scripts create under the name meanwhile,
 * and an object of that command would be left with a dangling one.  False
 * when scripts took the name again.
 */
enum class NameCleared { Yes, RootClass, TakenAgain };

NameCleared ClearCommandName(Tcl_Interp *interp, const char *name, EkvarObject **root)
{
    Tcl_Command old = FindCommandOfName(interp, name);
    if (old == nullptr) {
        return NameCleared::Yes;
    }
    EkvarObject *owner = ObjectOfCommand(old);
    if (IsRootClass(State(interp), owner) && owner->command == old) {
        /* Its own command, not an import of it: every record refers to it. */
        *root = owner;
        return NameCleared::RootClass;
    }
    Tcl_DeleteCommandFromToken(interp, old);
    return FindCommandOfName(interp, name) == nullptr ? NameCleared::Yes : NameCleared::TakenAgain;
}

bool AllocFailed(Tcl_Interp *interp, Tcl_CmdDeleteProc *deleteProc, const char *name, const std::string &reason)
{
    const char *kind = deleteProc == ClassDeleteCallback ? "Class" : "Object";
    EkvarVarErrMsg(interp, kind, " alloc failed for '", name, "' (", reason.c_str(), ")", nullptr);
    return false;
}

/*
 * Common steps of both constructors up to the initialisation of the fields.
 * The parent namespace and the deletion of a command of that name may run
 * scripts that destroy `cl`, the class of the new record: it is held and
 * checked before anything refers to it.  Fails with the error in the
 * interpreter result.
 */
bool MakeRecordCommand(Tcl_Interp *interp, EkvarObject *obj, const char *name, EkvarClass *cl,
                       Tcl_CmdDeleteProc *deleteProc)
{
    RecordRef holdClass(cl);
    ObjRef className(cl ? cl->nameObj : nullptr);
    if (cl != nullptr) {
        Tcl_GetString(className); /* written while the class can give it */
    }
    if (!EnsureParentNamespace(interp, name, static_cast<int>(std::strlen(name)))) {
        return AllocFailed(interp, deleteProc, name, "possibly parent namespace does not exist");
    }
    EkvarObject *root = nullptr;
    switch (ClearCommandName(interp, name, &root)) {
    case NameCleared::Yes:
        break;
    case NameCleared::RootClass:
        RefuseRootClass(interp, "replace", root);
        return false;
    case NameCleared::TakenAgain:
        return AllocFailed(interp, deleteProc, name, "the deletion of the command of that name created it again");
    }
    if (cl != nullptr && !IsAlive(cl)) {
        return AllocFailed(interp, deleteProc, name,
                           std::string("its class ") + Tcl_GetString(className) + " was destroyed meanwhile");
    }
    Tcl_Command cmd = Tcl_NRCreateCommand(interp, name, ObjectCommandProc, ObjectCommandNR, obj, deleteProc);
    if (tcl::NamespaceIsDying(tcl::CommandNamespace(cmd))) {
        /* A namespace being deleted deletes its commands until none is left:
         * an object made there again (by a destroy method) would never let
         * it end.  The new record has no fields yet for its callback. */
        Tcl_DeleteCommandFromToken(interp, cmd);
        return AllocFailed(interp, deleteProc, name, "its namespace is being deleted");
    }
    obj->command = cmd;
    obj->refCount++;
    ClearDestroyedMarks(interp, obj);
    return true;
}

/* A namespace named like the new object's command becomes its namespace. */
Tcl_Namespace *ExistingNamespace(Tcl_Interp *interp, EkvarObject *obj)
{
    Tcl_Namespace *ns = tcl::FindChildNamespace(interp, tcl::CommandNamespace(obj->command),
                                                Tcl_GetCommandName(interp, obj->command));
    if (ns == nullptr) {
        return nullptr;
    }
    ns = AttachExistingNamespace(interp, obj, ns, NamespaceGone);
    if (ns == nullptr) {
        Tcl_ResetResult(interp); /* the object goes without a namespace */
    }
    return ns;
}

void FinishRecord(EkvarObject *obj)
{
    obj->nameObj = NewObjectNameValue(obj);
    Tcl_IncrRefCount(obj->nameObj);
}
} // namespace

EkvarObject *CreateObjectRecord(Tcl_Interp *interp, const char *name, EkvarClass *cl)
{
    EkvarObject *obj = AllocObjectRecord();
    if (!MakeRecordCommand(interp, obj, name, cl, ObjectDeleteCallback)) {
        FreeRecord(obj);
        return nullptr;
    }
    InitObjectFields(interp, obj, cl, ExistingNamespace(interp, obj), false);
    FinishRecord(obj);
    return obj;
}

EkvarClass *CreateClassRecord(Tcl_Interp *interp, const char *name, EkvarClass *metaclass)
{
    EkvarClass *cl = AllocZeroed<EkvarClass>();
    cl->flags = OBJ_IS_CLASS; /* set first: the kind of record decides how it is freed */
    if (!MakeRecordCommand(interp, cl, name, metaclass, ClassDeleteCallback)) {
        Free(cl);
        return nullptr;
    }
    InitObjectFields(interp, cl, metaclass, ExistingNamespace(interp, cl), false);
    FinishRecord(cl);
    Tcl_Namespace *methodNs = EnsureMethodNamespace(interp, cl);
    if (methodNs == nullptr) {
        Tcl_ResetResult(interp);
    }
    InitClassFields(interp, cl, methodNs, false);
    return cl;
}

void InitObjectFields(Tcl_Interp *interp, EkvarObject *obj, EkvarClass *cl, Tcl_Namespace *ns, bool soft)
{
    obj->interp = interp;
    SetNamespace(obj, ns);
    if (!soft) {
        AddInstance(obj, cl);
    }
    if (obj->flags & OBJ_RECREATING) {
        /* The flags go first: discarding the optional part below may mark
         * it as one that holds only the namespace and chains. */
        obj->flags = 0;
        /* A soft clean-up keeps the registrations; nothing else may hold them now. */
        if (obj->extras != nullptr) {
            CmdListFree(&obj->extras->filters, true);
            CmdListFree(&obj->extras->mixins, true);
            CmdListFree(&obj->extras->filterOrder, true);
            CmdListFree(&obj->extras->mixinOrder, true);
            DiscardObjectExtras(obj);
        }
        obj->privateVars = nullptr;
    }
}

void InitClassFields(Tcl_Interp *interp, EkvarClass *cl, Tcl_Namespace *methodNs, bool soft)
{
    EkvarRuntimeState *rs = State(interp);
    cl->flags |= OBJ_IS_CLASS;
    cl->methodNs = methodNs;
    if (!soft) {
        cl->superClasses = nullptr;
        cl->subClasses = nullptr;
        AddSuperclass(cl, rs->theObject);
    }
    cl->visitMark = 0;
    DiscardPrecedence(cl);
    cl->parameters = nullptr;
    if (!soft) {
        ClearInstances(cl);
    }
    cl->classExtras = nullptr;
    cl->instNonposArgsTable = nullptr;
}

int NoinitMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    EkvarObject *obj = Receiver(cd);
    if (obj == nullptr) {
        return EkvarObjErrType(interp, objv[0], "Object");
    }
    if (objc != 1) {
        return EkvarObjErrArgCnt(interp, obj->nameObj, "noninit");
    }
    obj->flags |= OBJ_INIT_DONE;
    return TCL_OK;
}

} // namespace ekvar
