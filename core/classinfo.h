/*
 * classinfo.h --
 *
 *	The info method of classes.
 */

#ifndef EKVAR_CLASSINFO_H
#define EKVAR_CLASSINFO_H

#include <tcl.h>

#include "records.h"
#include "methods.h"

namespace ekvar {

EKVAR_METHOD(ClassInfoMethod);

} // namespace ekvar

#endif /* EKVAR_CLASSINFO_H */
