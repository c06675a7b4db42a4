#include "AppGlobals.h"

// Both live for the whole process: built before main, destroyed after it, in this order.
QNetworkProxy globalProxy;
QTranslator translator;
