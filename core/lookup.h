/*
 * lookup.h --
 *
 *	The lookup of a method by name that dispatch, next, mixins, filters and
 *	the method cache share: in one method namespace (an object's own
 *	methods, a class's or a mixin's), and along a class's precedence
 *	order, which the class's method cache serves.  Inline: dispatch looks
 *	methods up on every call.
 */

#ifndef EKVAR_LOOKUP_H
#define EKVAR_LOOKUP_H

#include <tcl.h>

#include "records.h"
#include "methodcache.h"
#include "tclinternals.h"

namespace ekvar {

/* The method of that name in ns, or NULL (also without a namespace). */
inline Tcl_Command LookupMethodInNamespace(const tcl::HashedName &name, Tcl_Namespace *ns)
{
    return ns ? tcl::FindCommandInTable(ns, name) : nullptr;
}
inline Tcl_Command LookupMethodInNamespace(const char *name, Tcl_Namespace *ns)
{
    return ns ? tcl::FindCommandInTable(ns, name) : nullptr;
}

/* The first class in cl's precedence order that has the method, with the
 * command in *cmd; NULL when none has it. */
inline EkvarClass *SearchMethodInPrecedence(EkvarClass *cl, const tcl::HashedName &name, Tcl_Command *cmd)
{
    ClassList *found = FindMethodInPrecedence(cl, name, cmd);
    return found ? found->cls : nullptr;
}
inline EkvarClass *SearchMethodInPrecedence(EkvarClass *cl, const char *name, Tcl_Command *cmd)
{
    return SearchMethodInPrecedence(cl, tcl::HashName(name), cmd);
}

} // namespace ekvar

#endif /* EKVAR_LOOKUP_H */
