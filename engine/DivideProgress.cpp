/*
 * Defines the single shared record, with zero counts and no cancel requested.
 */
#include "engine/DivideProgress.h"

DivideProgress g_divideProgress;
