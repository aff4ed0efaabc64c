/*
 * Defines the interface identifiers, each initialised with its interface's name as text.
 */
#include "KELIAlias.h"
#include "KELIBuildPath.h"
#include "KELICutAndPastable.h"
#include "KELISpecAttrAccess.h"
#include "KELISpecObject.h"
#include "KELIX9X8CheckerEntry.h"
#include "KELIX9X8CheckerInfos.h"
#include "LifeCycleObject.h"

// A namespace-scope const is local to its file unless declared extern beforehand, so other files
// can link to these only through such a declaration.
const IID IID_KELIAlias = {"KELIAlias"};
const IID IID_KELIBuildPath = {"KELIBuildPath"};
const IID IID_KELICutAndPastable = {"KELICutAndPastable"};
const IID IID_KELISpecAttrAccess = {"KELISpecAttrAccess"};
const IID IID_KELISpecObject = {"KELISpecObject"};
const IID IID_LifeCycleObject = {"LifeCycleObject"};
const IID IID_KELIX9X8CheckerEntry = {"KELIX9X8CheckerEntry"};
const IID IID_KELIX9X8CheckerInfos = {"KELIX9X8CheckerInfos"};
