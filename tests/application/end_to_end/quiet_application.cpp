// An application library that does nothing: the test is the application code.

extern "C" __attribute__((visibility("default"))) void brightfern_application_main(void)
{
}
