# Reads and writes sdbm files with Perl's SDBM_File, for the tests of files
# that another program wrote (tests/storefiles.test).  Keys and values
# travel as hexadecimal, one pair a line, so that any bytes pass.
#   perl sdbm_file.pl write BASE   pairs "KEYHEX VALUEHEX" on stdin are stored
#   perl sdbm_file.pl delete BASE  keys "KEYHEX" on stdin are deleted
#   perl sdbm_file.pl dump BASE    prints every pair "KEYHEX VALUEHEX", sorted
use strict;
use warnings;
use Fcntl;
use SDBM_File;

my ($action, $base) = @ARGV;
my $flags = $action eq 'dump' ? O_RDONLY : O_RDWR | O_CREAT;
tie my %h, 'SDBM_File', $base, $flags, 0644 or die "cannot tie $base: $!\n";
if ($action eq 'write') {
    while (my $line = <STDIN>) {
        chomp $line;
        my ($key, $value) = split / /, $line, -1;
        $h{pack 'H*', $key} = pack 'H*', $value // '';
    }
} elsif ($action eq 'delete') {
    while (my $line = <STDIN>) {
        chomp $line;
        delete $h{pack 'H*', $line};
    }
} elsif ($action eq 'dump') {
    print map { unpack('H*', $_) . ' ' . unpack('H*', $h{$_}) . "\n" } sort keys %h;
} else {
    die "unknown action $action\n";
}
untie %h;
