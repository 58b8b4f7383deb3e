/*
 * policy.cpp --
 *
 *	The grant that lets a safe interpreter use Storage=Sdbm.  The class
 *	opens its files from C, where no file policy of Tcl's applies, so a
 *	safe interpreter gets it only through its parent: the parent makes
 *	the alias ::ekvar::store::sdbm::policy in it to one of the parent's
 *	commands, which answers for each database name the file to open, or
 *	fails to refuse it.  A safe interpreter can alias only into itself
 *	and its children, so only the parent can make an alias whose target
 *	is the parent.  A parent that is safe itself must hold the grant too,
 *	and the name its command answers passes through its own parent's
 *	command in turn, up to the first interpreter that is not safe.
 */

#include <vector>

#include "storage.h"

namespace storage {
namespace {

constexpr char POLICY_ALIAS[] = "::ekvar::store::sdbm::policy";

/* The parent of a safe interpreter when the parent granted it the
 * storage; nullptr otherwise.  The alias's target command and the words
 * it starts with are copied into *call. */
Tcl_Interp *GrantingParent(Tcl_Interp *interp, std::vector<Tcl_Obj *> *call)
{
    Tcl_Interp *parent = Tcl_GetMaster(interp);
    Tcl_Interp *target = nullptr;
    const char *targetCommand = nullptr;
    Tcl_Size prefixCount = 0;
    Tcl_Obj **prefix = nullptr;
    Tcl_Obj *saved = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(saved);
    int code = Tcl_GetAliasObj(interp, POLICY_ALIAS, &target, &targetCommand, &prefixCount, &prefix);
    Tcl_SetObjResult(interp, saved);
    Tcl_DecrRefCount(saved);
    if (code != TCL_OK || parent == nullptr || target != parent) {
        return nullptr;
    }
    if (call != nullptr) {
        call->push_back(Tcl_NewStringObj(targetCommand, -1));
        call->insert(call->end(), prefix, prefix + prefixCount);
        for (Tcl_Obj *word : *call) {
            Tcl_IncrRefCount(word);
        }
    }
    return parent;
}

void ReleaseWords(std::vector<Tcl_Obj *> &words)
{
    for (Tcl_Obj *word : words) {
        Tcl_DecrRefCount(word);
    }
    words.clear();
}

/* Asks the parent's policy command for the file of *name; on success
 * *name becomes its answer (with a reference of its own), on failure the
 * command's error is left in interp. */
int AskParent(Tcl_Interp *interp, Tcl_Interp *parent, std::vector<Tcl_Obj *> &call, Tcl_Obj **name)
{
    call.push_back(*name);
    Tcl_IncrRefCount(*name);
    Tcl_Preserve(parent);
    int code = Tcl_EvalObjv(parent, static_cast<int>(call.size()), call.data(), TCL_EVAL_GLOBAL);
    if (code == TCL_OK) {
        Tcl_DecrRefCount(*name);
        *name = Tcl_GetObjResult(parent);
        Tcl_IncrRefCount(*name);
        Tcl_ResetResult(parent);
    } else {
        Tcl_TransferResult(parent, TCL_ERROR, interp);
    }
    Tcl_Release(parent);
    ReleaseWords(call);
    return code == TCL_OK ? TCL_OK : TCL_ERROR;
}

}  // namespace

bool StorageGranted(Tcl_Interp *interp)
{
    for (Tcl_Interp *current = interp; Tcl_IsSafe(current);) {
        current = GrantingParent(current, nullptr);
        if (current == nullptr) {
            return false;
        }
    }
    return true;
}

int RefuseUngranted(Tcl_Interp *interp, const char *what)
{
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("%s is not available in a safe interpreter unless its parent "
                                           "grants it: the parent makes the alias %s in the interpreter to a "
                                           "command of its own that answers for each database name the file "
                                           "to open",
                                           what, POLICY_ALIAS));
    Tcl_SetErrorCode(interp, "EKVAR", "STORAGE", "DENIED", nullptr);
    return TCL_ERROR;
}

int GrantedFileName(Tcl_Interp *interp, Tcl_Obj *name, Tcl_Obj **granted)
{
    *granted = name;
    Tcl_IncrRefCount(name);
    std::vector<Tcl_Obj *> call;
    for (Tcl_Interp *current = interp; Tcl_IsSafe(current);) {
        Tcl_Interp *parent = GrantingParent(current, &call);
        if (parent == nullptr || AskParent(interp, parent, call, granted) != TCL_OK) {
            Tcl_DecrRefCount(*granted);
            *granted = nullptr;
            return parent == nullptr ? RefuseUngranted(interp, "Storage=Sdbm open") : TCL_ERROR;
        }
        current = parent;
    }
    return TCL_OK;
}

}  // namespace storage
