# Reads a record template or database file as dbLoadRecords would see it:
# macros expanded, every record with its type, fields and info tags, and the
# QSRV groups that the records' info(Q:group, ...) tags make.
#
#   use QuenvarDb;
#   my $db = QuenvarDb::read($path, P => 'QNV:DEMO:STRUCK:', MODULE => 'LLRF_STRUCK');
#   $db->{records}{'QNV:DEMO:STRUCK:B_GAIN_I'}{fields}{DTYP}     # "Nodara"
#   $db->{groups}{'QNV:DEMO:STRUCK:PULSE'}{refI}                 # "QNV:DEMO:STRUCK:WF_REF_CH_I.VAL"
package QuenvarDb;
use strict;
use warnings;
use JSON::PP ();

# The text with $(NAME), ${NAME} and $(NAME=default) replaced; dies on a
# macro without value.
sub expand {
    my ($text, $path, %macros) = @_;
    $text =~ s/\$[({](\w+)(?:=([^)}]*))?[)}]/
        defined $macros{$1} ? $macros{$1} : defined $2 ? $2 : die "$path: no value for macro $1\n"
    /ge;
    return $text;
}

# The text from a quote to its closing quote, and the position after it.
sub quoted {
    my ($text, $pos) = @_;
    my $end = $pos + 1;
    while ($end < length $text) {
        my $c = substr($text, $end, 1);
        return (substr($text, $pos + 1, $end - $pos - 1), $end + 1) if $c eq '"';
        $end += $c eq '\\' ? 2 : 1;
    }
    die "unterminated string\n";
}

# The text up to the brace that closes the one at $pos, and the position after it.
sub braced {
    my ($text, $pos) = @_;
    my ($depth, $at) = (0, $pos);
    while ($at < length $text) {
        my $c = substr($text, $at, 1);
        if ($c eq '"') { (undef, $at) = quoted($text, $at); next }
        if ($c eq '#') { $at = index($text, "\n", $at); $at = length $text if $at < 0; next }
        $depth++ if $c eq '{';
        if ($c eq '}' && --$depth == 0) {
            return (substr($text, $pos + 1, $at - $pos - 1), $at + 1);
        }
        $at++;
    }
    die "unbalanced braces\n";
}

sub read {
    my ($path, %macros) = @_;
    open(my $fh, '<', $path) or die "cannot read $path: $!\n";
    my $text = expand(do { local $/; <$fh> }, $path, %macros);
    my (%records, @order, %groups);
    while ($text =~ /\G.*?^\s*record\(\s*(\w+)\s*,\s*"([^"]*)"\s*\)\s*(?=\{)/gcms) {
        my ($type, $name) = ($1, $2);
        my ($body, $next) = eval { braced($text, pos $text) };
        die "$path: record $name: $@" unless defined $body;
        pos($text) = $next;
        my %record = (type => $type, name => $name, fields => {}, info => {});
        $body =~ s/^\s*#.*$//mg;
        while ($body =~ /\bfield\(\s*(\w+)\s*,\s*"((?:[^"\\]|\\.)*)"\s*\)/g) {
            $record{fields}{$1} = $2;
        }
        while ($body =~ /\binfo\(\s*([\w:]+)\s*,\s*(?=["{])/gc) {
            my ($tag, $at) = ($1, pos $body);
            my ($value, $after) = substr($body, $at, 1) eq '"' ? quoted($body, $at) : braced($body, $at);
            $value = "{$value}" if substr($body, $at, 1) eq '{';
            $record{info}{$tag} = $value;
            pos($body) = $after;
        }
        if (defined(my $group = $record{info}{'Q:group'})) {
            my $json = eval { JSON::PP->new->decode($group) };
            die "$path: record $name: info(Q:group) is not JSON: $@" unless $json;
            for my $pv (keys %$json) {
                for my $member (keys %{$json->{$pv}}) {
                    next if $member =~ /^\+/;
                    my $channel = $json->{$pv}{$member}{'+channel'} // 'VAL';
                    $groups{$pv}{$member} = "$name.$channel";
                }
            }
        }
        die "$path: record $name appears twice\n" if $records{$name};
        $records{$name} = \%record;
        push @order, $name;
    }
    return { records => \%records, order => \@order, groups => \%groups };
}

1;
