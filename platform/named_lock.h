// platform/named_lock.h: placeholder, filled in by its subsystem.
#pragma once
