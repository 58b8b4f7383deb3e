/*
 * copy.h --
 *
 *	Copies of namespaces' variables and commands, used by copy and move.
 */

#ifndef EKVAR_COPY_H
#define EKVAR_COPY_H

#include <tcl.h>

#include "records.h"
#include "methods.h"

namespace ekvar {

EKVAR_METHOD(InterpObjCmd);
EKVAR_METHOD(NamespaceCopyVarsObjCmd);
EKVAR_METHOD(NamespaceCopyCmdsObjCmd);

} // namespace ekvar

#endif /* EKVAR_COPY_H */
