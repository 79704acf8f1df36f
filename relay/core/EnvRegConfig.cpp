/*
 * Defines the settings record, which stays zero until the main window fills it.
 */
#include "relay/core/EnvRegConfig.h"

EnvRegRecord EnvRegConfig = {};
