# Shared pieces of the IOC tests: an IOC started as its own process with
# Channel Access and PV Access on loopback only, at ports chosen free for
# this run, and the clients that talk to it.
#
#   use lib '@TOP@/test/ioc';
#   use QuenvarIoc;
#   my $ioc = QuenvarIoc->start(exe => $exe, dir => $bootDir, log => $logFile);
#   $ioc->caget('-#', 4, 'QNV:DEMO:STRUCK:WF_DAQX');
#   $ioc->pvget('QNV:DEMO:STRUCK:B_PUL_CNT');
#   my $other = $ioc->as_user('nobody') or skip($@);   # clients of another user
#   my @updates = $ioc->pvmonitor(5, 3, '-M', 'json', 'QNV:DEMO:STRUCK:PULSE');
#   eventually(10, sub { ... });
#   $ioc->stop;     # also done when the script ends
package QuenvarIoc;
use strict;
use warnings;
use Exporter 'import';
use IO::Select;
use IO::Socket::INET;
use Cwd ();
use File::Basename ();
use File::Temp ();
use IPC::Open3;
use POSIX qw(:sys_wait_h);

our @EXPORT = qw(eventually free_port pva_unavailable);

# Why PV Access cannot be tested here, or undef when it can. Under
# ThreadSanitizer a PV Access server aborts at random when a client
# disconnects: base's pvAccess lets a connection's thread join itself,
# which base turns into a detach and ThreadSanitizer cannot follow (its
# own internal check fails). Channel Access is tested there all the same.
sub pva_unavailable {
    my ($base, $arch) = @_;
    return "EPICS base has no PV Access ($base)" unless -x "$base/bin/$arch/pvget";
    return 'PV Access is not tested under ThreadSanitizer (base\'s pvAccess joins a '
         . 'thread from itself at a disconnect, which aborts the sanitizer)'
        if ($ENV{QUENVAR_SANITIZE_FLAGS} // '') =~ /-fsanitize=thread/;
    return undef;
}

# A port free for TCP and UDP on 127.0.0.1, not among those already taken.
my %taken;
sub free_port {
    for (1 .. 50) {
        my $tcp = IO::Socket::INET->new(LocalAddr => '127.0.0.1', LocalPort => 0,
                                        Proto => 'tcp', Listen => 1) or next;
        my $port = $tcp->sockport;
        next if $taken{$port};
        my $udp = IO::Socket::INET->new(LocalAddr => '127.0.0.1', LocalPort => $port,
                                        Proto => 'udp') or next;
        $taken{$port} = 1;
        return $port;
    }
    die "no free port on 127.0.0.1\n";
}

# Sets the environment of this process, and so of the IOC and every client
# it starts, to loopback with private ports.
sub loopback_environment {
    my %env = (
        EPICS_CA_AUTO_ADDR_LIST => 'NO', EPICS_CA_ADDR_LIST => '127.0.0.1',
        EPICS_CAS_INTF_ADDR_LIST => '127.0.0.1', EPICS_CAS_AUTO_BEACON_ADDR_LIST => 'NO',
        EPICS_CAS_BEACON_ADDR_LIST => '127.0.0.1', EPICS_CA_CONN_TMO => '2',
        EPICS_PVA_AUTO_ADDR_LIST => 'NO', EPICS_PVA_ADDR_LIST => '127.0.0.1',
        EPICS_PVAS_INTF_ADDR_LIST => '127.0.0.1',
    );
    my $ca = free_port();
    $env{EPICS_CA_SERVER_PORT} = $env{EPICS_CAS_SERVER_PORT} = $ca;
    $env{EPICS_CA_REPEATER_PORT} = free_port();
    my $pva = free_port();
    $env{EPICS_PVA_SERVER_PORT} = $env{EPICS_PVAS_SERVER_PORT} = $pva;
    my $pvaBroadcast = free_port();
    $env{EPICS_PVA_BROADCAST_PORT} = $env{EPICS_PVAS_BROADCAST_PORT} = $pvaBroadcast;
    @ENV{keys %env} = values %env;
    return $ca;
}

my @running;

# Starts an IOC: exe (the IOC binary), dir (where it runs), script (default
# st.cmd), log (its output), top and base (for the clients; default from
# the environment TOP and EPICS_BASE), arch.
sub start {
    my ($class, %opt) = @_;
    # Paths are taken relative to where the test runs, before the IOC's chdir.
    for my $key (qw(exe dir log top base)) {
        next unless defined $opt{$key};
        my $dir = $key eq 'log' ? File::Basename::dirname($opt{$key}) : $opt{$key};
        my $abs = Cwd::abs_path($dir) // die "no such path: $opt{$key}\n";
        $opt{$key} = $key eq 'log' ? "$abs/" . File::Basename::basename($opt{$key}) : $abs;
    }
    my $self = bless { %opt }, $class;
    $self->{script} //= 'st.cmd';
    $self->{clientLog} //= "$opt{log}.clients";
    $self->{port} = loopback_environment();
    $ENV{TOP} = $opt{top} if defined $opt{top};
    unlink $self->{clientLog};
    open(my $logfh, '>', $opt{log}) or die "cannot write $opt{log}: $!\n";
    my $cwd = Cwd::getcwd();
    chdir $opt{dir} or die "cannot enter $opt{dir}: $!\n";
    $self->{pid} = open3(my $in, ">&" . fileno($logfh), undef, $opt{exe}, $self->{script});
    chdir $cwd;
    $self->{in} = $in;
    push @running, $self;
    main::diag("IOC $opt{exe} pid $self->{pid} on 127.0.0.1:$self->{port}, output in $opt{log}")
        if defined &main::diag;
    return $self;
}

sub pid { $_[0]{pid} }

# Sends a line to the IOC shell.
sub shell {
    my ($self, $line) = @_;
    my $fh = $self->{in};
    print $fh "$line\n";
    $fh->flush;
}

# Ends the IOC with "exit"; returns true if it left by itself.
sub stop {
    my $self = shift;
    return 1 unless $self->{pid};
    my $fh = $self->{in};
    print $fh "exit\n";
    close $fh;
    for (1 .. 100) {
        if (waitpid($self->{pid}, WNOHANG) == $self->{pid}) {
            $self->{pid} = 0;
            return 1;
        }
        select(undef, undef, undef, 0.1);
    }
    kill 'KILL', $self->{pid};
    waitpid($self->{pid}, 0);
    $self->{pid} = 0;
    return 0;
}
END { $_->stop for @running }

# The base whose client programs talk to the IOC: QUENVAR_CLIENT_BASE where
# it is set (the thread sanitizer mode names its plain base: the clients
# are not under test), else the base the IOC is built against.
sub client_base {
    my ($self) = @_;
    return $ENV{QUENVAR_CLIENT_BASE} || $self->{base};
}

# A client program of that base.
sub tool {
    my ($self, $name) = @_;
    return $self->client_base . "/bin/$self->{arch}/$name";
}

# The shell words that run a client: as this process's user, or as the
# user of as_user.
sub command {
    my ($self, $name) = @_;
    return $self->{runAs} ? qq($self->{runAs} "$self->{toolDir}/$name") : '"' . $self->tool($name) . '"';
}

# The same IOC seen by clients that run as another Unix user (for access
# security): caget, caput, pvget and pvput of the returned object run as
# that user. Its client programs and base's libraries are copied to a
# directory every user may read, as base's own may lie where only this
# user reaches. Undef, with the reason in $@, when this process cannot
# run a program as that user (it is not root, or neither setpriv nor
# runuser works).
sub as_user {
    my ($self, $user) = @_;
    my ($uid, $gid) = (getpwnam($user))[2, 3];
    $@ = "no user $user", return undef unless defined $uid;
    $@ = "not root (uid $>): cannot run clients as $user", return undef unless $> == 0;
    my $dir = File::Temp::tempdir('quenvar-clients-XXXXXX', TMPDIR => 1, CLEANUP => 1);
    chmod 0755, $dir;
    for my $name (qw(caget caput pvget pvput)) {
        my $from = $self->tool($name);
        next unless -x $from;
        system('cp', $from, "$dir/$name") == 0 or ($@ = "cannot copy $from", return undef);
    }
    my $lib = $self->client_base . "/lib/$self->{arch}";
    system("cp -a \"$lib\"/lib*.so* \"$dir\"/") == 0 or ($@ = "cannot copy the libraries of $lib", return undef);
    system('chmod', '-R', 'a+rX', $dir);
    my @runners = ("setpriv --reuid=$uid --regid=$gid --clear-groups env LD_LIBRARY_PATH=\"$dir\"",
                   "runuser -u $user -- env LD_LIBRARY_PATH=\"$dir\"");
    for my $runner (@runners) {
        my $who = qx($runner id -un 2>/dev/null);
        chomp $who;
        next unless $? == 0 && $who eq $user;
        qx($runner "$dir/caget" -h >/dev/null 2>&1);
        next unless $? == 0;
        # pid 0: the view does not stop the IOC
        return bless { %$self, pid => 0, runAs => $runner, toolDir => $dir, user => $user }, ref $self;
    }
    $@ = "neither setpriv nor runuser runs the clients as $user";
    return undef;
}

# caget -t; undef when it fails.
sub caget {
    my ($self, @args) = @_;
    my $caget = $self->command('caget');
    my $out = qx($caget -w 5 -t @args 2>>"$self->{clientLog}");
    chomp $out;
    return $? == 0 ? $out : undef;
}

# caput -t of one value (or an array given as count and elements); true on success.
sub caput {
    my ($self, $pv, @value) = @_;
    my $caput = $self->command('caput');
    my $flag = @value > 1 ? '-a' : '';
    qx($caput -w 5 -t $flag "$pv" @value 2>>"$self->{clientLog}");
    return $? == 0;
}

# pvget of one or more PVs (options first); its output, undef when it fails.
sub pvget {
    my ($self, @args) = @_;
    my $pvget = $self->command('pvget');
    my $out = qx($pvget -w 10 @args 2>>"$self->{clientLog}");
    chomp $out;
    return $? == 0 ? $out : undef;
}

# pvput of one value, or of field=value pairs of a structure; true on success.
sub pvput {
    my ($self, $pv, @values) = @_;
    my $pvput = $self->command('pvput');
    qx($pvput -w 10 "$pv" @values >/dev/null 2>>"$self->{clientLog}");
    return $? == 0;
}

# pvmonitor for at most the given seconds or the given number of updates;
# the update lines it printed (one per update with -M json).
sub pvmonitor {
    my ($self, $seconds, $count, @args) = @_;
    my $pvmonitor = $self->tool('pvmonitor');
    open(my $err, '>>', $self->{clientLog}) or die "cannot write $self->{clientLog}: $!\n";
    my $pid = open3(my $in, my $out, ">&" . fileno($err), $pvmonitor, '-w', 10, @args);
    close $in;
    my $select = IO::Select->new($out);
    my $deadline = time + $seconds;
    my @updates;
    my $buffer = '';
    while (@updates < $count && time < $deadline) {
        next unless $select->can_read(0.2);
        my $read = sysread($out, $buffer, 1 << 20, length $buffer);
        last unless $read;
        while ($buffer =~ s/^([^\n]*)\n//) {
            push @updates, $1 if length $1;
        }
    }
    kill 'TERM', $pid;
    waitpid($pid, 0);
    return @updates[0 .. ($count < @updates ? $count : scalar @updates) - 1];
}

# Polls until the check returns true or the time is up; returns the last value.
sub eventually {
    my ($seconds, $check) = @_;
    my $deadline = time + $seconds;
    while (time < $deadline) {
        my $value = $check->();
        return $value if $value;
        select(undef, undef, undef, 0.2);
    }
    return $check->();
}

1;
