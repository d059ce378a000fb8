/* Preloaded into the AddressSanitizer test run: libraries stay mapped when
 * their users close them (ALSA's plugins, for instance), so that what they
 * still hold at exit counts as reachable and the leak reports that remain
 * name their modules instead of "<unknown module>". */
int dlclose(void* handle) {
    (void)handle;
    return 0;
}
