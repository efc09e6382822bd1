// platform/thread.h: placeholder, filled in by its subsystem.
#pragma once
