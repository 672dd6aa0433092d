// An application library that does nothing: in these tests the test itself is
// the application's end of the channels.

extern "C" __attribute__((visibility("default"))) void brightfern_application_main(void)
{
}
