/* A shared library in the plug-in directory that is no plug-in. */
int zt_not_a_plugin(void)
{
	return 1;
}
