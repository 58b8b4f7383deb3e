# The storage benchmark's peer: Perl's SDBM_File tied hash doing what
# bench/store.tcl does with Storage=Sdbm, on the same keys and values.
# Usage: perl store.pl DIRECTORY COUNT ROUNDS
# Prints one line "set NS get NS exists NS unset NS names NS iterate NS":
# the best nanoseconds per operation (per key for names and for the
# iteration with each) over the rounds.
use strict;
use warnings;
use Fcntl;
use SDBM_File;
use Time::HiRes qw(time);

my ($dir, $count, $rounds) = @ARGV;
my @keys = map { "key$_" } 0 .. $count - 1;
my @values = map { "value$_" } 0 .. $count - 1;
my %best;

sub record {
    my ($name, $seconds) = @_;
    my $ns = $seconds * 1e9 / $count;
    $best{$name} = $ns if !defined $best{$name} || $ns < $best{$name};
}

for my $round (1 .. $rounds) {
    my $base = "$dir/perl$round";
    unlink "$base.dir", "$base.pag";
    tie my %h, 'SDBM_File', $base, O_RDWR | O_CREAT, 0644 or die "cannot tie $base: $!";
    my $t = time;
    for my $i (0 .. $count - 1) { $h{$keys[$i]} = $values[$i]; }
    record('set', time - $t);
    $t = time;
    my $wrong = 0;
    for my $i (0 .. $count - 1) { $wrong++ if $h{$keys[$i]} ne $values[$i]; }
    record('get', time - $t);
    $t = time;
    for my $i (0 .. $count - 1) { $wrong++ unless exists $h{$keys[$i]}; }
    record('exists', time - $t);
    $t = time;
    my @names = keys %h;
    record('names', time - $t);
    $t = time;
    my $iterated = 0;
    while (my ($k, $v) = each %h) { $iterated++; }
    record('iterate', time - $t);
    $t = time;
    for my $i (0 .. $count - 1) { delete $h{$keys[$i]}; }
    record('unset', time - $t);
    die "wrong results: $wrong, " . scalar(@names) . " keys\n" if $wrong || @names != $count || $iterated != $count;
    untie %h;
    unlink "$base.dir", "$base.pag";
}
print join(' ', map { sprintf '%s %.0f', $_, $best{$_} } qw(set get exists unset names iterate)), "\n";
