// The audit trail of the station's settings: every save of the configuration record is
// compared field by field with the record saved before, and each changed field becomes a
// settings-change record (which field, its old and its new value).
#pragma once
#include "station/config.h"

// Called by WRITE_TO_CONFIG after every save. The first save of a run only sets the record
// the next one is compared with.
void AUDIT_CONFIG_SAVE(const config &saved);
// Forgets the record saved before (the next save is a first one again).
void AUDIT_CONFIG_RESET();
// Who changes the settings now ("CHANGE CFG" unless the start-up dialog runs).
void SET_CONFIG_CHANGE_SOURCE(const char *source);
