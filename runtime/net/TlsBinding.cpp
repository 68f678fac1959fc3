// Placeholder until the TLS binding lands: every TLS request fails to prepare.
#include "runtime/net/TlsBinding.h"

struct TlsBinding::State {};

TlsBinding::TlsBinding() = default;
TlsBinding::~TlsBinding() = default;
bool TlsBinding::Prepare() { return false; }
bool TlsBinding::Open(socket_t, const char*) { return false; }
int TlsBinding::Write(const char*, int) { return -1; }
int TlsBinding::Read(char*, int) { return -1; }
void TlsBinding::Release() {}
