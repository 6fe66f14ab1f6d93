# The Windows program: a GUI-subsystem executable (no console window).
target_link_options(QuarnSetup PRIVATE -mwindows)
