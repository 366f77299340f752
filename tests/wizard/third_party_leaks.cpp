// LeakSanitizer's built-in suppressions for the widget test programs:
// fontconfig keeps a few hundred bytes for an application font until exit.
// Nothing of ours is suppressed. Only the sanitizer runtime asks for this.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
