// Where DLLs come from. The static import table names only Known DLLs, which the
// loader always takes from the system; everything else is delay-loaded (see
// Program.cmake), so it is first looked for after this call has narrowed the search.

#include <windows.h>

#include "platform/platform.h"

namespace platform {

void load_libraries_from_system_folder_only() { SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32); }

}  // namespace platform
