// The audit trail of the station's settings: every save of the configuration record is
// compared field by field with the record saved before, and each changed field becomes a
// settings-change record (which field, its old and its new value).
#pragma once
#include "station/config.h"

// Called by WRITE_TO_CONFIG after every save. The first save of a run only sets the record
// the next one is compared with.
void audit_config_save(const config &saved);
// Forgets the record saved before (the next save is a first one again).
void audit_config_reset();
// Who changes the settings now ("CHANGE CFG" unless the start-up dialog runs).
void set_config_change_source(const char *source);
