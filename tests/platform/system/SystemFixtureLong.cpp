// Carries a version block only; never run.
int main()
{
    return 0;
}
