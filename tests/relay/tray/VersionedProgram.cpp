// Never run: only its version block is read.
int main()
{
    return 0;
}
