/*
 * parameters.h --
 *
 *	Parameters: defaults, parameter classes and the built-in methods that
 *	declare parameters.
 */

#ifndef EKVAR_PARAMETERS_H
#define EKVAR_PARAMETERS_H

#include <tcl.h>

#include "records.h"
#include "methods.h"

namespace ekvar {

EKVAR_METHOD(AutonameMethod);
EKVAR_METHOD(ConfigureMethod);
EKVAR_METHOD(ConfigureMethodNR);
EKVAR_METHOD(ParameterCmdMethod);
EKVAR_METHOD(InstParameterCmdMethod);
EKVAR_METHOD(ParameterMethod);
EKVAR_METHOD(ParameterClassMethod);
EKVAR_METHOD(SearchDefaultsMethod);
EKVAR_METHOD(SearchDefaultsMethodNR);
EKVAR_METHOD(ConfigureObjCmd);

} // namespace ekvar

#endif /* EKVAR_PARAMETERS_H */
