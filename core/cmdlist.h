/*
 * cmdlist.h --
 *
 *	Command lists (mixin and filter registrations) and their guards.
 */

#ifndef EKVAR_CMDLIST_H
#define EKVAR_CMDLIST_H

#include <tcl.h>

#include "records.h"

namespace ekvar {

CmdList *CmdListAppend(CmdList **list, Tcl_Command cmd, bool noDuplicates);
void CmdListFreeEntry(CmdList *entry, bool releaseGuard);
void CmdListFree(CmdList **list, bool releaseGuard);
void CmdListPurgeDeleted(CmdList **list, bool releaseGuard);
CmdList *CmdListFind(CmdList *list, Tcl_Command cmd);
CmdList *CmdListFindByName(CmdList *list, const char *name);
void AttachGuard(CmdList *entry, Tcl_Obj *guard);
/* Splits a registration {name -guard expr} into the name and the guard (NULL
 * without one); both stay owned by the registration value. */
Tcl_Obj *SplitGuardedRegistration(Tcl_Obj *registration, Tcl_Obj **guard);
/* Gives an entry the guard of its registration, or takes its guard away. */
void SetGuard(CmdList *entry, Tcl_Obj *guard);

} // namespace ekvar

#endif /* EKVAR_CMDLIST_H */
