/* Preloaded in the sanitizer runs only: dlclose leaves every library mapped. LeakSanitizer
   symbolizes its stacks at exit, when a library closed earlier is gone and its frames read
   "<unknown module>"; kept mapped, they name their library, so a report can be read and a
   suppression can match that library by name. */
int dlclose(void* handle) {
  (void)handle;
  return 0;
}
