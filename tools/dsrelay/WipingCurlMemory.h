#pragma once

// libcurl copies the form it sends (with a host's token) into buffers of its own. Installed
// before any other use of libcurl, this has every block it frees or moves wiped first.
// False when libcurl cannot be set up.
bool InitCurlWithWipingMemory();
