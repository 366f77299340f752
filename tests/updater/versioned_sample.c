/* A program that does nothing: the build gives it a version note or none,
   and the fingerprint tests read it. */
int main(void) { return 0; }
