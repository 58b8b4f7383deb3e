/*
 * infoquery.h --
 *
 *	The queries that the `info` methods of objects and classes share: the
 *	reading of modifiers and patterns, and the listings of methods, keys,
 *	children, mixins, filters and guards.
 */

#ifndef EKVAR_INFOQUERY_H
#define EKVAR_INFOQUERY_H

#include "assertions.h"
#include "records.h"

namespace ekvar::info {

/* One call of an `info` method: its words, modifier count and pattern. */
struct Call {
    Call(Tcl_Interp *interp, EkvarObject *receiver, int objc, Tcl_Obj *const objv[]);
    /* Whether the words after the option fit; with `modifiers`, after them. */
    bool accepts(int min, int max, bool modifiers) const;
    int usage(const char *text) const;
    int answer(Tcl_Obj *value) const;

    Tcl_Interp *interp;
    EkvarObject *receiver;
    int objc;
    Tcl_Obj *const *objv;
    int m;               /* number of modifier words */
    const char *pattern; /* the word after the modifiers, or NULL */
    bool noModifier;
};

int CountInfoModifiers(int objc, Tcl_Obj *const objv[]);
bool HasInfoModifier(Tcl_Obj *const objv[], int m, const char *modifier);
/* The modifiers -guards and, where `order` is given, -order of the mixin and
 * filter options; any other modifier fails with the given message. */
bool ReadGuardsAndOrder(const Call &c, const char *unknownMessage, bool *guards, bool *order);
bool IsPlainPattern(const char *pattern);
Tcl_Obj *CollectTableKeys(Tcl_HashTable *table, const char *pattern);
void ListMethodNames(Tcl_Interp *interp, Tcl_Obj *list, Tcl_Namespace *ns, const char *pattern, bool noProcs,
                     bool procsOnly, bool noDuplicates, bool forwardersOnly);
Tcl_Obj *CollectChildObjects(Tcl_Interp *interp, EkvarObject *obj, const char *pattern, bool classesOnly);
Tcl_Obj *ListClassesOfCmdList(CmdList *list, const char *pattern, bool withGuards);
Tcl_Obj *ListFilters(Tcl_Interp *interp, CmdList *list, const char *pattern, bool withGuards, bool asHandles);
int GetGuard(Tcl_Interp *interp, CmdList *list, const char *name);
Tcl_Obj *ListInfoOptions(bool isClass);

/* Options that objects and classes answer over different tables. */
int ArgsOf(const Call &c, Tcl_HashTable *nonposTable, Tcl_Namespace *ns, const char *usage);
int BodyOf(const Call &c, Tcl_Namespace *ns, const char *usage);
int DefaultOf(const Call &c, Tcl_HashTable *nonposTable, Tcl_Namespace *ns, const char *usage);
int ForwardOf(const Call &c, Tcl_Namespace *ns, const char *usage);
int NonposArgsOf(const Call &c, Tcl_HashTable *nonposTable, const char *usage);
int ProcsOf(const Call &c, Tcl_Namespace *ns, const char *usage);
int CommandsOf(const Call &c, Tcl_Namespace *ns, const char *usage);
int ConditionOf(const Call &c, AssertionStore *store, bool post, const char *usage);
int GuardOf(const Call &c, bool hasList, CmdList *list, const char *usage);

} // namespace ekvar::info

#endif /* EKVAR_INFOQUERY_H */
