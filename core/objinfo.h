/*
 * objinfo.h --
 *
 *	The info method of objects.
 */

#ifndef EKVAR_OBJINFO_H
#define EKVAR_OBJINFO_H

#include <tcl.h>

#include "records.h"
#include "methods.h"

namespace ekvar {

EKVAR_METHOD(ObjectInfoMethod);

} // namespace ekvar

#endif /* EKVAR_OBJINFO_H */
