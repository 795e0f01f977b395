#pragma once

// Process-wide settings made once at start, before any child is started:
// a broken pipe to a child, or a write past a file-size limit, must not kill the application.
void configureProcessAtStart();
