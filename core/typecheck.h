/*
 * typecheck.h --
 *
 *	Type checks of attributes, compiled once when the attribute is defined
 *	and run by a write trace in C on each instance's variable.
 */

#ifndef EKVAR_TYPECHECK_H
#define EKVAR_TYPECHECK_H

#include <tcl.h>

#include "methods.h"

namespace ekvar {

/* How many written values the type checks of this thread have refused so
 * far: a write that fails while the count moves failed a type check. */
unsigned TypeCheckRefusals() noexcept;

/* Whether the variable's only trace is a type check that has a value to go
 * back to: such a variable can be written without the object's variable
 * frame, as an untraced one. */
bool TypeCheckedOnly(Tcl_Interp *interp, Tcl_Var var) noexcept;

/* A write to an instance variable found already, when its only trace is a
 * type check that runs no script: the value is tested first and stored
 * only when accepted, without Tcl's call of the trace.  NotHere: the write
 * is Tcl's to make; Refused: the interpreter holds Tcl's error of a write
 * refused by a trace. */
enum class CheckedWrite { NotHere, Stored, Refused };
CheckedWrite WriteTypeChecked(Tcl_Interp *interp, Tcl_Var var, Tcl_Obj *name, Tcl_Obj *value) noexcept;

/* Takes the type checks off the variables of a table that is about to go
 * with its object, before Tcl unsets them: a check needs no call for that. */
void DropTypeChecks(Tcl_Interp *interp, Tcl_HashTable *table) noexcept;

/* Gives a failed write its own error code when a type check refused the
 * value, which Tcl reports as any failed write; returns TCL_ERROR. */
int MarkTypeCheckError(Tcl_Interp *interp, unsigned refusalsBefore) noexcept;

/* Whether an init script is the attachment of a compiled check alone (the
 * list `::ekvar::__typecheck attach ...`, as an attribute with a type and
 * no other init commands has): it can run as that call, unevaluated. */
bool IsTypeCheckAttachment(Tcl_Obj *script) noexcept;

/* Runs such a script in the instance's variable frame. */
int RunTypeCheckAttachment(Tcl_Interp *interp, Tcl_Obj *script) noexcept;

/* The command's name, which the start-up script's attachments begin with
 * (IsTypeCheckAttachment knows them by it). */
constexpr const char *kTypeCheckCommand = "::ekvar::__typecheck";

/* ::ekvar::__typecheck compile|attach ... */
EKVAR_METHOD(TypeCheckObjCmd);

} // namespace ekvar

#endif /* EKVAR_TYPECHECK_H */
